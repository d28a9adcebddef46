// The operations routes of `arbi-host serve`, /healthz and /metrics, over whatever transport serves
// them: they gather the quote table's age, the database probe's state, the plug-in's counters and the
// open streams, and answer through serve_metrics.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/db_probe.h"
#include "platform/host/plugin_session.h"
#include "platform/host/serve_metrics.h"
#include "platform/host/sse_publisher.h"
#include "port/mutex.h"

namespace quotelink {
class QuoteTableReader;
}

namespace arbihost {

// The newest-write time of the quote table at `path`, reopened when the file was replaced. Any thread.
class QuoteTableAge {
 public:
  explicit QuoteTableAge(std::string path);
  ~QuoteTableAge();
  // Epoch ms of the newest write; 0 when the table is missing or was never written.
  int64_t LastWriteMs();

 private:
  const std::string path_;
  port::Mutex mutex_;
  std::unique_ptr<quotelink::QuoteTableReader> reader_ ARBI_GUARDED_BY(mutex_);
};

struct OpsSources {
  hostkit::PluginSession* session = nullptr;
  SseStreams* streams = nullptr;
  DatabaseProbe* probe = nullptr;  // null: state "unknown"
  QuoteTableAge* quotes = nullptr;
  ServeMetrics* metrics = nullptr;
  int64_t stale_ms = 10000;
};

HealthInputs GatherHealth(const OpsSources& sources);

// GET /healthz and GET /metrics; null when `path` is neither.
std::unique_ptr<RouteAnswer> AnswerOpsRoute(const OpsSources& sources, const std::string& method,
                                            const std::string& path);

}  // namespace arbihost
