/*
 * Gathers the server's health figures and answers the two operations paths from them.
 * AnswerOpsRoute has GatherHealth take a fresh snapshot for each request to a known path, so both
 * routes report from the same sources. The one state kept here between requests is the quote table
 * reader, opened on demand and used under its mutex.
 */
#include "platform/host/ops_routes.h"

#include <sys/time.h>

#include "platform/quotelink/quote_table.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

int64_t NowMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

QuoteTableAge::QuoteTableAge(std::string path) : path_(std::move(path)) {}

QuoteTableAge::~QuoteTableAge() = default;

int64_t QuoteTableAge::LastWriteMs() {
  port::MutexLock lock(mutex_);
  if (reader_ != nullptr && !reader_->StillAt(path_)) reader_.reset();
  if (reader_ == nullptr) {
    std::string error;
    reader_ = quotelink::QuoteTableReader::Open(path_, &error);
    // The reader stays null, so the next call tries the path again and a table made later is
    // picked up without a restart.
    if (reader_ == nullptr) return 0;
  }
  return reader_->LastWriteMs();
}

HealthInputs GatherHealth(const OpsSources& sources) {
  HealthInputs in;
  in.now_ms = NowMs();
  in.stale_ms = sources.stale_ms;
  // A null source leaves its field at the default of HealthInputs.
  if (sources.quotes != nullptr) in.quote_last_write_ms = sources.quotes->LastWriteMs();
  if (sources.probe != nullptr) in.database = sources.probe->state();
  if (sources.session != nullptr) in.plugin_status = sources.session->StatusJson();
  if (sources.streams != nullptr) in.streams = sources.streams->open_count();
  return in;
}

std::unique_ptr<RouteAnswer> AnswerOpsRoute(const OpsSources& sources, const std::string& method,
                                            const std::string& path) {
  if (method != "GET" && method != "HEAD") return nullptr;
  if (path == "/healthz") return std::make_unique<RouteAnswer>(HealthAnswer(GatherHealth(sources)));
  if (path == "/metrics") {
    static const ServeMetrics kNone;
    return std::make_unique<RouteAnswer>(
        MetricsAnswer(sources.metrics != nullptr ? *sources.metrics : kNone, GatherHealth(sources)));
  }
  return nullptr;
}

}  // namespace arbihost
