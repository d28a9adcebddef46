#include "arbitrage/scan_cache.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "arbitrage/request_parser.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "combination/arbitrage_combi_info.h"
#include "port/clock.h"
#include "runtime/quote_source.h"
#include "port/mutex.h"

int64_t EpochMs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

// The lifetime of one opportunity is keyed by its strategy and plan name.
using LifetimeKey = std::pair<char, std::string>;

// Request fields that only steer the subscription's loop.
bool LoopOnly(const char* name) {
  return std::strcmp(name, "SleepMs") == 0 || std::strcmp(name, "push_mode") == 0 ||
         std::strcmp(name, "min_interval_ms") == 0;
}

// The lifetime columns: first_seen (epoch ms, a double holds it exactly) and alive_ms.
const std::vector<RecordedReply::Op>& LifetimeFields() {
  static const std::vector<RecordedReply::Op> fields = [] {
    std::vector<RecordedReply::Op> ops(2);
    for (RecordedReply::Op& op : ops) {
      op.kind = RecordedReply::Op::kField;
      op.width = 255;
      op.scale = 4;
    }
    ops[0].type = 'D';
    ops[0].text = "first_seen";
    ops[1].type = 'I';
    ops[1].text = "alive_ms";
    return ops;
  }();
  return fields;
}

}  // namespace

struct ScanCache::Entry {
  Entry(CArbitrageCombiInfo& registry, QuoteSource& quotes)
      : monitor(std::make_unique<CStockOptionArbiMonitor>(&registry, &quotes)), registry(&registry) {
    monitor->KeepSnapshotAcrossRequests(true);
  }

  port::Mutex mutex;  // one computation or replay of this request at a time
  std::unique_ptr<CStockOptionArbiMonitor> monitor ARBI_GUARDED_BY(mutex);
  CArbitrageCombiInfo* registry ARBI_GUARDED_BY(mutex);
  // What the request's cycles keep for one another.
  ArbitrageSubscription subscription ARBI_GUARDED_BY(mutex);
  bool has_result ARBI_GUARDED_BY(mutex) = false;
  // 0: the quote source cannot tell, every serve scans.
  uint64_t quote_counter ARBI_GUARDED_BY(mutex) = 0;
  // 0: the registry changed during the scan, the next serve scans.
  uint64_t generation ARBI_GUARDED_BY(mutex) = 0;
  RecordedReply reply ARBI_GUARDED_BY(mutex);
  int result ARBI_GUARDED_BY(mutex) = 0;
  uint64_t version ARBI_GUARDED_BY(mutex) = 0;
  // Per row of reply; empty when it has no lifetimes.
  std::vector<int64_t> first_seen ARBI_GUARDED_BY(mutex);
  // first_seen of every row of the last scan.
  std::map<LifetimeKey, int64_t> lifetimes ARBI_GUARDED_BY(mutex);

  uint32_t last_used = 0;  // under the cache's mutex_
};

std::string ScanCache::NormalisedKey(UnpackerInterface* request) {
  if (request == nullptr || request->GetRowCount() <= 0) return {};
  std::map<std::string, std::string> fields;
  const int columns = request->GetColCount();
  for (int c = 0; c < columns; ++c) {
    const char* name = request->GetColName(c);
    if (name == nullptr || LoopOnly(name) || fields.count(name) != 0) continue;
    const char* text = request->GetStrByIndex(c);
    std::string value;
    if (std::strcmp(name, "price_type") == 0 || std::strcmp(name, "amount_type") == 0 ||
        std::strcmp(name, "show_amount") == 0) {
      // Read as the request parser reads them: their leading integer.
      value = "#" + std::to_string(LeadingInteger(text));
    } else if (std::strcmp(name, "riskfree_rate") == 0) {
      double rate = request->GetDoubleByIndex(c);
      if (!std::isfinite(rate)) rate = 0.0;
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%.17g", rate);
      value = buffer;
    } else if (std::strcmp(name, "invest_plan_type") == 0) {
      bool marked[kStrategyCount] = {};
      MarkStrategies(text != nullptr ? text : "", marked);
      value = "@";
      for (bool m : marked) value += m ? '1' : '0';
    } else {
      // Any other field as it came, with its type: equal only when the texts are.
      value = std::string(1, request->GetColType(c)) + (text != nullptr ? ":" + std::string(text) : "!");
    }
    fields.emplace(name, std::move(value));
  }
  std::string key;
  for (const auto& [name, value] : fields) {
    key += std::to_string(name.size()) + ':' + name + '=' + std::to_string(value.size()) + ':' + value + ';';
  }
  return key.empty() ? std::string(";") : key;
}

std::shared_ptr<ScanCache::Entry> ScanCache::EntryFor(const std::string& key) {
  port::MutexLock lock(mutex_);
  const uint32_t now = port::TickCountMs();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry in use stays alive through its shared pointer even when dropped here.
    if (it->first != key && now - it->second->last_used > idle_limit_ms_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  std::shared_ptr<Entry>& entry = entries_[key];
  if (entry == nullptr) entry = std::make_shared<Entry>(registry_, quotes_);
  entry->last_used = now;
  return entry;
}

int64_t ScanCache::NowMs() const { return clock_ != nullptr ? clock_() : EpochMs(); }

ScanCache::Served ScanCache::Serve(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
                                   const Compute& compute, ArbitrageSubscription* alone_state) {
  Served served;
  if (reply == nullptr) {
    CStockOptionArbiMonitor monitor(&registry_, &quotes_);
    served.result = compute(monitor, context, request, reply, alone_state);
    return served;
  }
  const std::string key = NormalisedKey(request);
  if (key.empty()) {
    // Nothing to share (no row): computed alone, as it always was.
    CStockOptionArbiMonitor monitor(&registry_, &quotes_);
    {
      port::MutexLock lock(mutex_);
      ++scans_;
    }
    served.result = compute(monitor, context, request, reply, alone_state);
    served.scanned = true;
    return served;
  }
  std::shared_ptr<Entry> entry = EntryFor(key);
  port::MutexLock lock(entry->mutex);
  const uint64_t quotes = quotes_.ChangeCounter();
  const uint64_t generation = entry->registry->generation();
  const bool fresh = entry->has_result && quotes != 0 && quotes == entry->quote_counter &&
                     generation != 0 && generation == entry->generation;
  if (!fresh) {
    RecordedReply computed;
    const int result = compute(*entry->monitor, context, request, &computed, &entry->subscription);
    {
      port::MutexLock cache_lock(mutex_);
      ++scans_;
    }
    served.scanned = true;
    // A rebuild during the scan (the request's own code filter, or the refresh thread) leaves the
    // result tied to no generation: the next serve scans again.
    entry->generation = entry->registry->generation() == generation ? generation : 0;
    entry->quote_counter = quotes;
    if (!entry->has_result || !(computed == entry->reply) || result != entry->result) ++entry->version;
    entry->has_result = true;
    entry->result = result;
    entry->reply = std::move(computed);
    // Lifetimes: an opportunity of the same strategy and plan name as one of the last scan keeps its
    // first_seen; any other starts now. What is gone from this scan is forgotten.
    entry->first_seen.clear();
    const int name_column = entry->reply.ColumnOf("invest_plan_name");
    const int type_column = entry->reply.ColumnOf("invest_plan_type");
    std::map<LifetimeKey, int64_t> lifetimes;
    if (name_column >= 0 && type_column >= 0) {
      const int64_t now = NowMs();
      const int rows = entry->reply.row_count();
      entry->first_seen.reserve(rows);
      for (int row = 0; row < rows; ++row) {
        LifetimeKey id{entry->reply.ValueAt(row, type_column).char_value, entry->reply.ValueAt(row, name_column).text};
        auto old = entry->lifetimes.find(id);
        const int64_t first = old != entry->lifetimes.end() ? old->second : now;
        lifetimes.emplace(std::move(id), first);
        entry->first_seen.push_back(first);
      }
    }
    entry->lifetimes = std::move(lifetimes);
  }
  served.result = entry->result;
  served.version = entry->version;
  if (entry->first_seen.empty() && entry->reply.ColumnOf("invest_plan_name") < 0) {
    entry->reply.ReplayInto(reply);
    return served;
  }
  const int64_t now = NowMs();
  // The replay runs inside this scope, under the entry's lock.
  const std::vector<int64_t>* first_seen = &entry->first_seen;
  entry->reply.ReplayInto(reply, LifetimeFields(), [&](int row) {
    const int64_t first = (*first_seen)[row];
    const int64_t alive = now > first ? now - first : 0;
    reply->AddDouble(static_cast<double>(first));
    reply->AddInt(alive > INT_MAX ? INT_MAX : static_cast<int>(alive));
  });
  return served;
}

uint64_t ScanCache::scans() const {
  port::MutexLock lock(mutex_);
  return scans_;
}

size_t ScanCache::entries() const {
  port::MutexLock lock(mutex_);
  return entries_.size();
}

void ScanCache::SetIdleLimitMs(uint32_t idle_ms) {
  port::MutexLock lock(mutex_);
  idle_limit_ms_ = idle_ms;
}

void ScanCache::SetClockForTest(int64_t (*now_ms)()) { clock_ = now_ms; }

void ScanCache::Clear() {
  port::MutexLock lock(mutex_);
  entries_.clear();
}
