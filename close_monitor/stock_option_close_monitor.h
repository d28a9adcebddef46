// CStockOptionCloseMonitor: one CloseMonitor (2803) request. Eight workers, one per plan type, price
// the open positions of the operator's trade instances; the monitor waits for them and packs one
// answer row per trade instance in ascending instance id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "close_monitor/close_result_store.h"
#include "database/monitor_parts.h"
#include "plugin/host_interfaces/pack.h"
#include "port/worker_pool.h"

struct CloseMonitorTask {
  char plan_type = '1';
  int32_t operator_no = 0;
  int32_t price_type = 0;
};

struct CloseMonitorTiming {
  int timeout_ms = 100000;     // the wait for all workers gives up after this
  int release_wait_ms = 1000;  // how long each unfinished worker is awaited at release
};

class CStockOptionCloseMonitor {
 public:
  // Plan types in the order the workers are started.
  static constexpr char kPlanTypes[8] = {'1', '2', '3', '5', '6', '7', '8', '4'};

  // A monitor that logs to `parts.log`, prices from `parts.quotes` and queries through `parts.fetch`.
  explicit CStockOptionCloseMonitor(MonitorParts parts, CloseMonitorTiming timing = {});
  ~CStockOptionCloseMonitor();
  CStockOptionCloseMonitor(const CStockOptionCloseMonitor&) = delete;
  CStockOptionCloseMonitor& operator=(const CStockOptionCloseMonitor&) = delete;

  // Validates the request, runs the eight workers and packs the answer. 0 success, -1 on a request
  // error (nothing packed; the caller writes the error reply), kCloseMonitorDatabaseError when a
  // plan type's query failed (nothing packed; database_error() holds the database's text: the
  // caller writes the database error reply). `answer` may be null (-1).
  static constexpr int kCloseMonitorDatabaseError = -2;
  int closeMonitor(UnpackerInterface* request, PackerInterface* answer);
  const std::string& database_error() const { return database_error_; }

  // The request checks of closeMonitor alone (no query, no worker): 0, or -1 after one Error line.
  int CheckRequest(UnpackerInterface* request) { return ParseRequest(request); }

  // Empties the results of the last call.
  void ClearResults();

  const CloseMonitorTask& task(int index) const { return tasks_[index]; }

 private:
  struct Worker;
  struct Completion;

  int ParseRequest(UnpackerInterface* request);
  void StartWorkers();
  void WaitForWorkers();
  void ReleaseWorkers();
  void Pack(PackerInterface* answer);

  std::string database_error_;

  // Constant after construction; the workers take copies.
  const MonitorParts parts_;
  const CloseMonitorTiming timing_;

  CloseMonitorTask tasks_[8];
  std::vector<std::unique_ptr<Worker>> workers_;
  std::shared_ptr<Completion> completion_;  // counts the workers of this call down to 0
  // Shared with the worker threads, which may outlive a timed-out wait.
  std::shared_ptr<CloseResultStore> store_;
};

// Close-monitor workers of all requests that have not ended yet (a late worker lives on past its
// request's release until its query returns). The workers are jobs of port::CloseWorkerPool().
int CloseWorkersRunning();

// Evaluates one plan type: queries the positions through `parts.fetch`, prices them from
// `parts.quotes` and answers the per-instance sums. *failure (when not null) is set to the database's
// text when the query fails; no entries then.
CloseResultStore::Entries EvaluateClosePositions(const CloseMonitorTask& task, const MonitorParts& parts,
                                                 std::string* failure = nullptr);

// Writes the 27-column answer of `entries` (a Debug line to `log` at the end).
void PackCloseAnswer(const CloseResultStore::Entries& entries, PackerInterface* answer, CQZLog* log);
