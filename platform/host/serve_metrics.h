// What `arbi-host serve` counts for /metrics (pushes per function with their latency and interval,
// dropped events), and the /healthz and /metrics answers built from those counts, the plug-in's own
// counters, the quote table's age and the database probe. The answers are plain functions of their
// inputs, apart from any HTTP transport.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/db_probe.h"
#include "port/mutex.h"

namespace arbihost {

// A transport-neutral answer: HTTP status, content type and body.
struct RouteAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Cumulative-bucket histogram in the Prometheus sense (each bucket counts the values <= its bound).
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);
  const std::vector<double>& bounds() const { return bounds_; }
  // Per bucket (not cumulative), the last one is +Inf.
  const std::vector<uint64_t>& counts() const { return counts_; }
  uint64_t count() const { return count_; }
  double sum() const { return sum_; }

 private:
  std::vector<double> bounds_;
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  double sum_ = 0;
};

// The counts of the serve process; any thread.
class ServeMetrics {
 public:
  // One push of `function` (its number as text): `latency_seconds` from the plug-in handing it over to
  // its event waiting in the stream; `interval_seconds` since the subscription's previous push (< 0
  // for the first).
  void OnPush(const std::string& function, double latency_seconds, double interval_seconds);
  // Events dropped for a reader too slow to take them.
  void OnDropped(const std::string& function, uint64_t events);

  struct FunctionCounts {
    uint64_t pushes = 0;
    uint64_t dropped = 0;
    Histogram latency{{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1}};
    Histogram interval{{0.5, 0.75, 1, 1.5, 2, 3, 5, 10, 30, 60}};
  };
  std::map<std::string, FunctionCounts> Snapshot() const;

 private:
  mutable port::Mutex mutex_;
  std::map<std::string, FunctionCounts> functions_ ARBI_GUARDED_BY(mutex_);
};

struct HealthInputs {
  int64_t now_ms = 0;
  int64_t quote_last_write_ms = 0;  // 0: the table was never written (or is missing)
  int64_t stale_ms = 10000;         // older than this, the feed is stale
  DatabaseState database;
  std::string plugin_status;  // the plug-in's GetPluginStatus JSON; "" when it has none
  std::size_t streams = 0;
};

// /healthz: {"status":"ok"|"degraded","quote_feed":{"last_write_ms","age_ms","stale"},
// "database":{"state","last_ok_ms","last_error"},"registry":{"contracts","combinations",
// "last_rebuild_ms"},"streams","subscriptions"}; 503 when degraded: the feed is stale or the database
// is down. An age_ms of -1 means the table was never written.
RouteAnswer HealthAnswer(const HealthInputs& inputs);

// /metrics in the Prometheus text format (version 0.0.4).
RouteAnswer MetricsAnswer(const ServeMetrics& metrics, const HealthInputs& inputs);

}  // namespace arbihost
