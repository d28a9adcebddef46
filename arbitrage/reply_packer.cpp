#include "arbitrage/reply_packer.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "arbi/host_ptr.h"
#include "port/worker_pool.h"
#include "runtime/qz_log.h"

double AnnualYieldRatio(double low_yield, double capital, int days_to_expiry) {
  if (capital == 0.0) return 0.0;
  return low_yield / capital * 365.0 / std::max(days_to_expiry, 1);
}

namespace {

// From this many rows, the rows' stock_detail packs are made by a scan-pool thread ahead of the rows.
size_t g_share_from = 16;

// A leg's text as the packer takes it: a terminated copy on the stack (the texts are short codes).
class LegText {
 public:
  explicit LegText(std::string_view text) {
    if (text.size() < sizeof small_) {
      text.copy(small_, text.size());
      small_[text.size()] = '\0';
      data_ = small_;
    } else {
      large_.assign(text);
      data_ = large_.c_str();
    }
  }
  const char* c_str() const { return data_; }

 private:
  char small_[64];
  std::string large_;
  const char* data_;
};

// Packs the legs of `o` into `detail` (one packer for every row, begun again per row).
void PackStockDetail(const ArbitrageOpportunity& o, PackerInterface* detail) {
  detail->BeginPack();
  detail->AddField("stock_code", 'S', 255, 4);
  detail->AddField("market_no", 'S', 255, 4);
  detail->AddField("entrust_direction", 'C', 255, 4);
  detail->AddField("entrust_unit", 'I', 255, 4);
  detail->AddField("entrust_price", 'D', 255, 4);
  detail->AddField("exercise_date", 'I', 255, 4);
  detail->AddField("expiration_days", 'I', 255, 4);
  for (const OpportunityLegRef& leg : o.legs) {
    detail->AddStr(LegText(leg.stock_code).c_str());
    detail->AddStr(LegText(leg.market_no).c_str());
    detail->AddChar(leg.direction.empty() ? '\0' : leg.direction[0]);
    detail->AddInt(leg.unit);
    detail->AddDouble(leg.price);
    detail->AddInt(leg.exercise_date);
    detail->AddInt(leg.expiration_days);
  }
  detail->EndPack();
}

// The stock_detail packs of the rows from `first` on, made by a scan-pool job in row order while the
// request thread packs the rows before them whole (with their packs) and then the rest; a row whose
// pack is not made yet waits for it (or, the job not taken by any thread, this thread runs the job
// itself). The packs go into bytes of their own: the job's packer is begun again for the next row.
class DetailsAhead {
 public:
  // Null when the pool has no thread for the job (the rows' packs are then made one by one).
  static std::unique_ptr<DetailsAhead> Start(const std::vector<const ArbitrageOpportunity*>& rows, size_t first,
                                             IPackService* pack_service) {
    std::unique_ptr<DetailsAhead> ahead(new DetailsAhead(rows, first));
    ahead->job_ = port::ScanPool().Submit(
        [self = ahead.get(), pack_service] {
          const arbi::HostPtr<PackerInterface> detail(pack_service->GetPacker(2));
          for (size_t r = self->first_; r < self->rows_.size(); ++r) {
            if (detail != nullptr) {
              PackStockDetail(*self->rows_[r], detail.get());
              const auto* buffer = static_cast<const unsigned char*>(detail->GetPackBuf());
              if (buffer != nullptr) self->bytes_[r - self->first_].assign(buffer, buffer + detail->GetPackLen());
            }
            self->made_.store(r + 1, std::memory_order_release);
          }
        },
        false);
    if (ahead->job_ == nullptr) return nullptr;
    return ahead;
  }
  // The job has ended (it refers to this object) on every way out.
  ~DetailsAhead() {
    if (job_ != nullptr) job_->RunOrWait();
  }
  DetailsAhead(const DetailsAhead&) = delete;
  DetailsAhead& operator=(const DetailsAhead&) = delete;

  size_t first() const { return first_; }

  // Row r's stock_detail pack (r >= first(); empty: none could be made).
  const std::vector<unsigned char>& Of(size_t r) {
    if (made_.load(std::memory_order_acquire) <= r) {
      // Not taken yet: made here, all of them. Taken: it is ahead of this thread; a moment's spin,
      // then the job's end.
      if (!job_->RunIfQueued()) {
        const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        while (made_.load(std::memory_order_acquire) <= r && !job_->done() &&
               std::chrono::steady_clock::now() < spin_until) {
          for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          }
          std::this_thread::yield();  // the job's thread may share this CPU
        }
        if (made_.load(std::memory_order_acquire) <= r) job_->Wait();
      }
      if (made_.load(std::memory_order_acquire) <= r) {
        if (std::exception_ptr error = job_->error()) std::rethrow_exception(error);
        throw std::runtime_error("stock_detail not made");
      }
    }
    return bytes_[r - first_];
  }

 private:
  DetailsAhead(const std::vector<const ArbitrageOpportunity*>& rows, size_t first)
      : rows_(rows), first_(first), bytes_(rows.size() - first), made_(first) {}

  static constexpr int kSpinUs = 200;
  const std::vector<const ArbitrageOpportunity*>& rows_;
  const size_t first_;
  std::vector<std::vector<unsigned char>> bytes_;  // row r's at r - first_, written before made_ passes r
  std::atomic<size_t> made_;
  port::WorkerPool::JobPtr job_;
};

}  // namespace

size_t SetReplySharingFromForTest(size_t rows) { return std::exchange(g_share_from, rows); }

int PackArbitrageReply(OpportunityStore& store, int show_amount, const bool marked[kStrategyCount],
                       IPackService* pack_service, PackerInterface* reply) {
  CQZLog* log = CQZLog::Instance();
  // The level once per reply (each line would read the clock only to find it off).
  const bool debug = log->Enabled(CQZLog::kDebug);
  reply->BeginPack();
  reply->AddField("invest_plan_name", 'S', 255, 4);
  reply->AddField("invest_plan_type", 'C', 255, 4);
  reply->AddField("low_yield", 'D', 255, 4);
  reply->AddField("high_yield", 'D', 255, 4);
  reply->AddField("open_amount", 'I', 255, 4);
  reply->AddField("deposit_Interest", 'D', 255, 4);
  reply->AddField("deposit_value", 'D', 255, 4);
  reply->AddField("total_fee", 'D', 255, 4);
  reply->AddField("total_cost", 'D', 255, 4);
  reply->AddField("low_yield_ratio", 'D', 255, 4);
  reply->AddField("heigh_yield_ratio", 'D', 255, 4);
  reply->AddField("stock_detail", 'R', 512, 4);
  reply->AddField("arbi_type", 'I', 255, 4);
  // Appended after the columns above, so that a reader of those is untouched.
  reply->AddField("days_to_expiry", 'I', 255, 4);
  reply->AddField("capital", 'D', 255, 4);
  reply->AddField("annual_yield_ratio", 'D', 255, 4);

  // Unmarked strategies start full.
  long long counter[kStrategyCount];
  for (int i = 0; i < kStrategyCount; ++i) counter[i] = marked[i] ? 0 : show_amount;
  auto all_full = [&] {
    for (int i = 0; i < kStrategyCount; ++i) {
      if (counter[i] < show_amount) return false;
    }
    return true;
  };
  if (all_full()) return 0;
  // The rows first: the heads in walk order, each strategy's first show_amount.
  std::vector<OpportunityStore::Head> heads;
  for (const OpportunityStore::Head& head : store.WalkOrder(show_amount)) {
    if (all_full()) break;
    const int index = StrategyIndexOf(head.opportunity->strategy);
    if (index < 0 || counter[index] >= show_amount) continue;
    heads.push_back(head);
    ++counter[index];
  }
  // Their stock_detail packs: for a reply of many rows, those of the last three quarters of the rows
  // made ahead on a pool thread (a pack costs about what the rest of its row costs, a little more
  // there: this thread's first rows whole and its last rows without their packs take about as long
  // as those packs), else all here.
  std::vector<const ArbitrageOpportunity*> opportunities;
  std::unique_ptr<DetailsAhead> ahead;
  if (pack_service != nullptr && heads.size() >= g_share_from) {
    opportunities.reserve(heads.size());
    for (const OpportunityStore::Head& head : heads) opportunities.push_back(head.opportunity);
    ahead = DetailsAhead::Start(opportunities, heads.size() / 4, pack_service);
  }
  const arbi::HostPtr<PackerInterface> detail(pack_service != nullptr ? pack_service->GetPacker(2) : nullptr);
  int rows = 0;
  for (const OpportunityStore::Head& head : heads) {
    ArbitrageOpportunity& o = *head.opportunity;
    const double low = head.key->low_yield - o.deposit_interest - o.total_fee;
    double high = head.key->high_yield;
    if (high < UNBOUNDED_YIELD) high = high - o.deposit_interest - o.total_fee;
    if (o.total_cost == 0.0) {
      o.low_yield_ratio = 0.0;
      o.high_yield_ratio = 0.0;
    } else {
      o.low_yield_ratio = low / o.total_cost;
      o.high_yield_ratio = high / o.total_cost;
    }
    if (debug) qzWriteDebug(log, "[打包]%s,lowYield=%f,highYield=%f,Cost=%f,lowRatio=%f,highRatio=%f",
                 head.key->plan_name.c_str(), low, high, o.total_cost, o.low_yield_ratio, o.high_yield_ratio);

    reply->AddStr(head.key->plan_name.c_str());
    reply->AddChar(o.strategy);
    reply->AddDouble(low);
    reply->AddDouble(high);
    reply->AddInt(head.key->open_amount);
    reply->AddDouble(o.deposit_interest);
    reply->AddDouble(o.deposit_value);
    reply->AddDouble(o.total_fee);
    reply->AddDouble(o.total_cost);
    reply->AddDouble(o.low_yield_ratio);
    reply->AddDouble(o.high_yield_ratio);
    if (ahead != nullptr && static_cast<size_t>(rows) >= ahead->first()) {
      const std::vector<unsigned char>& bytes = ahead->Of(static_cast<size_t>(rows));
      reply->AddRaw(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
    } else if (detail != nullptr) {
      PackStockDetail(o, detail.get());
      // Copied into the reply; the buffer is the packer's until its next pack.
      reply->AddRaw(detail->GetPackBuf(), detail->GetPackLen());
    } else {
      reply->AddRaw(nullptr, 0);
    }
    reply->AddInt(o.arbi_type);
    reply->AddInt(o.days_to_expiry);
    reply->AddDouble(o.capital);
    reply->AddDouble(AnnualYieldRatio(low, o.capital, o.days_to_expiry));
    ++rows;
  }
  return rows;
}
