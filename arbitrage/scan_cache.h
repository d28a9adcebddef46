// ScanCache: one computation per distinct ArbitrageMonitor (9701) request. Subscriptions whose
// requests are equal once normalised share one entry: its scan runs again only when its inputs
// changed (the quote table's change counter, the registry's generation); every other cycle replays
// the entry's last reply. Each entry has its own lock, so distinct requests compute in parallel and
// no request waits for another's cycle. Each reply row carries the opportunity's lifetime:
// `first_seen` (epoch ms) and `alive_ms`, appended after the computed columns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "arbitrage/arbitrage_subscription.h"
#include "arbitrage/recorded_reply.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"
#include "port/mutex.h"

class CArbitrageCombiInfo;
class CStockOptionArbiMonitor;
class QuoteSource;

class ScanCache {
 public:
  // Runs one request on the entry's monitor object into `reply` (the reply with an error reply on
  // failure); answers the monitor's result.
  using Compute = std::function<int(CStockOptionArbiMonitor& monitor, ICallContext* context,
                                    UnpackerInterface* request, PackerInterface* reply,
                                    ArbitrageSubscription* subscription)>;

  struct Served {
    int result = 0;            // the computation's result (0, or -1 with an error reply)
    uint64_t version = 0;      // moves when the entry's reply (without lifetimes) changed
    bool scanned = false;      // this call ran the scan itself
  };

  // A cache whose monitors scan `registry` with quotes from `quotes` (not owned; both outlive it).
  // The plug-in context holds the process's one.
  ScanCache(CArbitrageCombiInfo& registry, QuoteSource& quotes) : registry_(registry), quotes_(quotes) {}
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

  // The reply of `request` into `reply`: the entry's last one when its inputs have not changed
  // since, else a new computation by `compute`. A request that cannot be normalised (no row) is
  // computed alone every time. Any thread; calls for distinct requests run in parallel.
  // A shared computation gets the entry's own ArbitrageSubscription; one alone gets `alone_state`.
  Served Serve(ICallContext* context, UnpackerInterface* request, PackerInterface* reply, const Compute& compute,
               ArbitrageSubscription* alone_state = nullptr);

  // The normalised text of a request: equal texts give equal replies. Empty when the request has no
  // row. SleepMs, push_mode and min_interval_ms do not take part.
  static std::string NormalisedKey(UnpackerInterface* request);

  // Scans run so far (every computation, shared or alone).
  uint64_t scans() const;
  // Distinct requests held now.
  size_t entries() const;
  // An entry not served for this long is dropped at a later Serve.
  void SetIdleLimitMs(uint32_t idle_ms);

  // Test hook: the epoch-millisecond clock of the lifetimes.
  void SetClockForTest(int64_t (*now_ms)());
  // Drops every entry (tests).
  void Clear();

 private:
  struct Entry;
  std::shared_ptr<Entry> EntryFor(const std::string& key);
  int64_t NowMs() const;

  mutable port::Mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_ ARBI_GUARDED_BY(mutex_);
  uint64_t scans_ ARBI_GUARDED_BY(mutex_) = 0;
  uint32_t idle_limit_ms_ ARBI_GUARDED_BY(mutex_) = 60000;
  CArbitrageCombiInfo& registry_;
  QuoteSource& quotes_;
  int64_t (*clock_)() = nullptr;                            // set before use by tests
};

// Wall-clock milliseconds since the epoch.
int64_t EpochMs();
