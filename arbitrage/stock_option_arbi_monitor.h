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
#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity_store.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

class CArbitrageCombiInfo;
class QuoteSource;
struct ScanContext;

class CStockOptionArbiMonitor {
 public:
  CStockOptionArbiMonitor();
  // A monitor over `registry` and `quotes` (not owned; null: the process's registry and quote source).
  CStockOptionArbiMonitor(CArbitrageCombiInfo* registry, QuoteSource* quotes);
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

  // Test hooks: another registry than the process-wide one (not owned), and a shorter wait per
  // scanner than the 10000 ms of production.
  void SetRegistryForTest(CArbitrageCombiInfo* registry) { registry_ = registry; }
  void SetScannerWaitMsForTest(int wait_ms) { wait_ms_ = wait_ms; }

  // Keeps the quote snapshot from one request to the next while the registry's records stay the
  // same (a monitor object that serves one request again and again), refreshing only its quotes.
  void KeepSnapshotAcrossRequests(bool keep) { keep_snapshot_ = keep; }

 private:
  struct ScannerTask;

  int Run(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
          ArbitrageSubscription* subscription);
  int RunScan(int task_index);
  void StartAndWait(const bool marked[]);

  // Constant after construction.
  std::array<std::unique_ptr<ScannerTask>, 7> tasks_;
  CArbitrageCombiInfo* registry_;
  QuoteSource* quotes_ = nullptr;
  int wait_ms_ = 10000;

  // Set on the request thread before the scanners start; read-only while they run.
  MonitorParameters params_;
  std::unique_ptr<BoardSnapshot> snapshot_;
  bool keep_snapshot_ = false;
  const CArbitrageCombiInfo* snapshot_registry_ = nullptr;  // what snapshot_ was made over
  uint64_t snapshot_generation_ = 0;
  bool debug_ = false;
  CArbitrageCombiInfo* registry_in_use_ = nullptr;  // the registry under the read lock of this request
  // Inserted into by the scanners under its own lock.
  std::unique_ptr<OpportunityStore> store_;
};
