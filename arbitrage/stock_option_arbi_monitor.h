// CStockOptionArbiMonitor: one ArbitrageMonitor (9701) request, from the request to the packed reply.
// It owns the request's parameters, the quote snapshot, the opportunity store and the seven scanner
// tasks; the 9701 handler creates one per request and destroys it afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "arbitrage/arbitrage_subscription.h"
#include "arbitrage/board_snapshot.h"
#include "arbitrage/incremental_scan.h"
#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity_store.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"
#include "port/worker_pool.h"

class CArbitrageCombiInfo;
class CQZLog;
class QuoteSource;
struct ScanContext;

class CStockOptionArbiMonitor {
 public:
  // A monitor over `registry` and `quotes` (not owned, never null; the plug-in context's in
  // production, a test's own otherwise). Its lines, and its scanners', go to `log` (null:
  // CQZLog::Instance()).
  CStockOptionArbiMonitor(CArbitrageCombiInfo* registry, QuoteSource* quotes, CQZLog* log = nullptr);
  ~CStockOptionArbiMonitor();
  CStockOptionArbiMonitor(const CStockOptionArbiMonitor&) = delete;
  CStockOptionArbiMonitor& operator=(const CStockOptionArbiMonitor&) = delete;

  // Parses the request, scans the requested strategies and packs the best opportunities.
  // 0 success, -1 on any failure (the caller then writes the error reply). `reply` may be null.
  // `subscription` (may be null: a one-off request) is what the request's subscription remembers
  // between cycles; it is read and updated here. Runs on the calling thread; requests on one monitor
  // object must not overlap, requests on different monitor objects may.
  int arbitrageMonitor(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
                       ArbitrageSubscription* subscription = nullptr);

  // The scanners (each runs on its own worker thread during arbitrageMonitor); each returns 0.
  int scanVertical();
  int scanButterfly();
  int scanCondor();
  int scanDeviation();
  int scanParity();
  int scanBox();
  int scanRolling();

  const MonitorParameters& parameters() const { return params_; }
  OpportunityStore& store() { return *store_; }

  // Test hook: a shorter wait per scanner than the 10000 ms of production.
  void SetScannerWaitMsForTest(int wait_ms) { wait_ms_ = wait_ms; }

  // Keeps the quote snapshot from one request to the next while the registry's records stay the
  // same (a monitor object that serves one request again and again), refreshing only its quotes.
  void KeepSnapshotAcrossRequests(bool keep) { keep_snapshot_ = keep; }

  // With a kept snapshot: the share of a strategy's combinations affected by a quote change above
  // which its whole list is walked instead of the affected ones (IncrementalScan::kWholeWalkShare;
  // benchmarks and tests force either walk with 0 or 2). The reply is the same either way.
  void SetWholeWalkShare(double share) { whole_walk_share_ = share; }
  // With a kept snapshot: the share of the contracts changed above which the cycle is a fresh
  // monitor's scan (IncrementalScan::kFreshScanShare; 2: never). The reply is the same either way.
  void SetFreshScanShare(double share) { fresh_scan_share_ = share; }
  // How the kept scans' walks went so far (all zero without a kept snapshot).
  IncrementalScan::Counts incremental_counts() const {
    return incremental_ != nullptr ? incremental_->counts() : IncrementalScan::Counts{};
  }

 private:
  struct ScannerTask;

  int Run(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
          ArbitrageSubscription* subscription);
  int RunScan(int task_index);
  // Queues the marked strategies' scanners on the scan pool, scans beside its threads and waits for
  // the rest. True when a scanner overran its wait and was stopped.
  bool StartAndWait(const bool marked[]);
  // The scanners' waits one after the other on this thread (when the scan watch has no thread).
  bool WaitInOrder();
  static constexpr int kSpinBeforeSleepUs = 200;
  void ScanIncrementally(CArbitrageCombiInfo* registry, const bool marked[]);

  // Constant after construction.
  std::array<std::unique_ptr<ScannerTask>, 7> tasks_;
  CArbitrageCombiInfo* const registry_;
  QuoteSource* const quotes_;
  CQZLog* const log_;
  int wait_ms_ = 10000;

  // Set on the request thread before the scanners start; read-only while they run.
  MonitorParameters params_;
  std::unique_ptr<BoardSnapshot> snapshot_;
  bool keep_snapshot_ = false;
  const CArbitrageCombiInfo* snapshot_registry_ = nullptr;  // what snapshot_ was made over
  uint64_t snapshot_generation_ = 0;
  // With a kept snapshot: the opportunities of the last scan, to price again only what changed.
  std::unique_ptr<IncrementalScan> incremental_;
  MonitorParameters incremental_params_;  // what incremental_ was computed with
  double whole_walk_share_ = IncrementalScan::kWholeWalkShare;
  double fresh_scan_share_ = IncrementalScan::kFreshScanShare;
  // During a kept scan: each walked strategy's own store.
  std::unique_ptr<OpportunityStore> strategy_stores_[kStrategyCount];
  const std::vector<uint8_t>* only_[kStrategyCount] = {};  // each scanner's filter, or null
  bool debug_ = false;
  CArbitrageCombiInfo* registry_in_use_ = nullptr;  // the registry under the read lock of this request
  // Inserted into by the scanners under its own lock.
  std::unique_ptr<OpportunityStore> store_;
};
