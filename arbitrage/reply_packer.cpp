#include "arbitrage/reply_packer.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "arbi/host_ptr.h"
#include "runtime/qz_log.h"

double AnnualYieldRatio(double low_yield, double capital, int days_to_expiry) {
  if (capital == 0.0) return 0.0;
  return low_yield / capital * 365.0 / std::max(days_to_expiry, 1);
}

namespace {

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

// `detail` (null: no pack service) is one packer for every row's stock_detail, begun again per row.
void AddStockDetail(const ArbitrageOpportunity& o, PackerInterface* detail, PackerInterface* reply) {
  if (detail == nullptr) {
    reply->AddRaw(nullptr, 0);
    return;
  }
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
  // Copied into the reply; the buffer is the packer's until its next pack.
  reply->AddRaw(detail->GetPackBuf(), detail->GetPackLen());
}

}  // namespace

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

  int rows = 0;
  if (all_full()) return rows;
  const arbi::HostPtr<PackerInterface> detail(pack_service != nullptr ? pack_service->GetPacker(2) : nullptr);
  for (const OpportunityStore::Head& head : store.WalkOrder(show_amount)) {
    if (all_full()) break;
    ArbitrageOpportunity& o = *head.opportunity;
    const int index = StrategyIndexOf(o.strategy);
    if (index < 0 || counter[index] >= show_amount) continue;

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
    AddStockDetail(o, detail.get(), reply);
    reply->AddInt(o.arbi_type);
    reply->AddInt(o.days_to_expiry);
    reply->AddDouble(o.capital);
    reply->AddDouble(AnnualYieldRatio(low, o.capital, o.days_to_expiry));
    ++rows;
    ++counter[index];
  }
  return rows;
}
