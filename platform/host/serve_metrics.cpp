/*
 * Counts pushes and drops per function and renders the host's health as JSON and its metrics as
 * Prometheus text. Pushing threads feed ServeMetrics under its mutex, and MetricsAnswer works on a
 * copy taken by Snapshot. Both answers also draw on a HealthInputs value filled by the caller,
 * whose plug-in status is JSON text parsed anew for each answer. Missing plug-in figures read as
 * 0, so an answer is still produced when the plug-in reports nothing.
 */
#include "platform/host/serve_metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "port/build_info.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

using nlohmann::json;

// The plug-in's JSON, or an empty object when it has none or it does not parse.
json PluginStatus(const std::string& text) {
  // Parsing runs with exceptions off: bad text gives a discarded value, which is not an object and
  // so ends as the empty object below.
  if (text.empty()) return json::object();
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Gives 0 when the section is missing or not an object, or when the named value is missing or not
// a number, so callers need no checks of their own.
int64_t Int(const json& object, const char* section, const char* name) {
  if (!object.contains(section) || !object[section].is_object()) return 0;
  const json& value = object[section].value(name, json());
  return value.is_number() ? value.get<int64_t>() : 0;
}

// A table never written (time 0 or less) is stale whatever the limit. The limit itself is still
// fresh: with stale_ms 5000, an age of 5000 passes and 5001 does not.
bool Stale(const HealthInputs& in) {
  return in.quote_last_write_ms <= 0 || in.now_ms - in.quote_last_write_ms > in.stale_ms;
}

std::string Number(double value) {
  // The Prometheus text format spells these values this way, while printf would write inf and nan.
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  // The shortest of 15 or 17 significant digits that reads back as the same double.
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  // 0.1 survives 15 digits and stays "0.1"; 0.1 + 0.2 would print as 0.3, which reads back as
  // another double, so it gets 17 digits.
  if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A label value with \, " and line ends escaped.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Builds the exposition text strictly in call order, so Family has to come before the samples of
// that family, and the samples of one family must not be split by another.
class Writer {
 public:
  void Family(const std::string& name, const char* type, const char* help) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, double value) {
    text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
  }
  // Buckets (cumulative), _sum and _count of one labelled histogram.
  void HistogramSamples(const std::string& name, const std::string& labels, const std::vector<double>& bounds,
                 const std::vector<uint64_t>& counts, double sum) {
    // Observe counts each value in one bucket, while the format wants running totals. Bounds {1,
    // 5} with counts {2, 3, 1} give le="1" 2, le="5" 5 and le="+Inf" 6, and _count repeats that 6.
    // counts must be one longer than bounds, or the +Inf line is missing or repeated.
    uint64_t cumulative = 0;
    const std::string prefix = labels.empty() ? "" : labels + ",";
    for (std::size_t i = 0; i < counts.size(); ++i) {
      cumulative += counts[i];
      const std::string le = i < bounds.size() ? Number(bounds[i]) : "+Inf";
      Sample(name + "_bucket", prefix + "le=\"" + le + "\"", static_cast<double>(cumulative));
    }
    Sample(name + "_sum", labels, sum);
    Sample(name + "_count", labels, static_cast<double>(cumulative));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

// The extra count is for values above the last bound. counts_ is sized from bounds_, so bounds_
// must be declared before counts_ in the class.
Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

// Takes the first bound not below the value, so bounds must ascend and a value equal to a bound
// belongs to that bound's bucket. It does no locking itself; ServeMetrics calls it with its mutex
// held.
void Histogram::Observe(double value) {
  std::size_t bucket = bounds_.size();
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    if (value <= bounds_[i]) {
      bucket = i;
      break;
    }
  }
  ++counts_[bucket];
  ++count_;
  sum_ += value;
}

void ServeMetrics::OnPush(const std::string& function, double latency_seconds, double interval_seconds) {
  port::MutexLock lock(mutex_);
  FunctionCounts& counts = functions_[function];
  ++counts.pushes;
  counts.latency.Observe(latency_seconds);
  // A negative interval is left out while the push still counts, so the interval histogram may
  // hold fewer observations than there are pushes.
  if (interval_seconds >= 0) counts.interval.Observe(interval_seconds);
}

void ServeMetrics::OnDropped(const std::string& function, uint64_t events) {
  port::MutexLock lock(mutex_);
  // Creates the entry if needed, so a function with drops but no pushes yet still shows up, with
  // zero pushes.
  functions_[function].dropped += events;
}

// Returns a copy, so the text is formatted without holding up threads that record pushes.
std::map<std::string, ServeMetrics::FunctionCounts> ServeMetrics::Snapshot() const {
  port::MutexLock lock(mutex_);
  return functions_;
}

RouteAnswer HealthAnswer(const HealthInputs& in) {
  const json plugin = PluginStatus(in.plugin_status);
  const bool stale = Stale(in);
  // Only the state "down" degrades the answer; with any other state the quote feed alone decides
  // between 200 and 503.
  const bool down = in.database.state == "down";
  json body = {
      {"status", stale || down ? "degraded" : "ok"},
      {"quote_feed",
       {{"last_write_ms", in.quote_last_write_ms},
        {"age_ms", in.quote_last_write_ms > 0 ? in.now_ms - in.quote_last_write_ms : -1},
        {"stale", stale}}},
      {"database",
       {{"state", in.database.state}, {"last_ok_ms", in.database.last_ok_ms}, {"last_error", in.database.last_error}}},
      {"registry",
       {{"contracts", Int(plugin, "registry", "contracts")},
        {"combinations", Int(plugin, "registry", "combinations")},
        {"last_rebuild_ms", Int(plugin, "registry", "last_rebuild_ms")}}},
      {"streams", in.streams},
      {"subscriptions", in.streams},
  };
  RouteAnswer answer;
  answer.status = stale || down ? 503 : 200;
  answer.content_type = "application/json";
  // By default dump throws on invalid UTF-8, which a database error text might contain; replace
  // substitutes the bad bytes so the health answer still goes out.
  answer.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return answer;
}

RouteAnswer MetricsAnswer(const ServeMetrics& metrics, const HealthInputs& in) {
  const json plugin = PluginStatus(in.plugin_status);
  // One snapshot serves all the per-function families below, so their figures agree with each
  // other within an answer.
  const auto functions = metrics.Snapshot();
  Writer w;
  w.Family("arbi_build_info", "gauge", "The build of arbi-host (always 1).");
  w.Sample("arbi_build_info", "version=\"" + Label(port::ProjectVersion()) + "\",revision=\"" +
                                  Label(port::GitRevision()) + "\"", 1);

  w.Family("arbi_pushes_total", "counter", "Pushes delivered to subscribers, per function.");
  for (const auto& [function, counts] : functions) {
    w.Sample("arbi_pushes_total", "function=\"" + Label(function) + "\"", static_cast<double>(counts.pushes));
  }
  w.Family("arbi_push_latency_seconds", "histogram",
           "Time from the plug-in handing a push to the host until its event waits in the stream.");
  for (const auto& [function, counts] : functions) {
    w.HistogramSamples("arbi_push_latency_seconds", "function=\"" + Label(function) + "\"", counts.latency.bounds(),
                counts.latency.counts(), counts.latency.sum());
  }
  w.Family("arbi_push_interval_seconds", "histogram",
           "Time between two pushes of one subscription (SleepMs plus the cycle's own time).");
  for (const auto& [function, counts] : functions) {
    w.HistogramSamples("arbi_push_interval_seconds", "function=\"" + Label(function) + "\"", counts.interval.bounds(),
                counts.interval.counts(), counts.interval.sum());
  }
  w.Family("arbi_dropped_events_total", "counter", "Push events dropped for a reader too slow to take them.");
  for (const auto& [function, counts] : functions) {
    w.Sample("arbi_dropped_events_total", "function=\"" + Label(function) + "\"", static_cast<double>(counts.dropped));
  }

  w.Family("arbi_strategy_cycle_seconds", "histogram", "Time of one scan of a 9701 strategy, per strategy code.");
  if (plugin.contains("scans") && plugin["scans"].is_object() && plugin.contains("scan_buckets")) {
    std::vector<double> bounds;
    // A bound that is not a number becomes 0 instead of being dropped, which keeps the bounds
    // lined up with the counts.
    for (const json& b : plugin["scan_buckets"]) bounds.push_back(b.is_number() ? b.get<double>() : 0);
    for (const auto& [code, scan] : plugin["scans"].items()) {
      std::vector<uint64_t> counts;
      if (scan.contains("buckets")) {
        for (const json& c : scan["buckets"]) counts.push_back(c.is_number() ? c.get<uint64_t>() : 0);
      }
      // Skips a strategy whose counts do not fit the shared bounds plus the +Inf bucket. Three
      // bounds need four counts; a scan without buckets has none and is skipped as well.
      if (counts.size() != bounds.size() + 1) continue;
      w.HistogramSamples("arbi_strategy_cycle_seconds", "strategy=\"" + Label(code) + "\"", bounds, counts,
                  scan.value("sum", 0.0));
    }
  }

  w.Family("arbi_streams_open", "gauge", "Open server-sent-events streams (one subscription each).");
  w.Sample("arbi_streams_open", "", static_cast<double>(in.streams));

  w.Family("arbi_database_errors_total", "counter",
           "Failed database queries of the plug-in, and failed checks of the host's own probe.");
  w.Sample("arbi_database_errors_total", "source=\"plugin\"", static_cast<double>(Int(plugin, "database", "errors")));
  w.Sample("arbi_database_errors_total", "source=\"probe\"", static_cast<double>(in.database.errors));
  w.Family("arbi_database_up", "gauge", "1 when the last database check succeeded, 0 when it failed or none ran.");
  // Stricter than the health answer: any state other than "up" gives 0 here, even one that leaves
  // the health status at ok.
  w.Sample("arbi_database_up", "", in.database.state == "up" ? 1 : 0);

  w.Family("arbi_registry_rebuilds_total", "counter", "Rebuilds of the combination registry.");
  w.Sample("arbi_registry_rebuilds_total", "result=\"ok\"", static_cast<double>(Int(plugin, "registry", "rebuilds")));
  w.Sample("arbi_registry_rebuilds_total", "result=\"failed\"",
           static_cast<double>(Int(plugin, "registry", "rebuild_failures")));
  w.Family("arbi_registry_contracts", "gauge", "Option contracts in the registry.");
  w.Sample("arbi_registry_contracts", "", static_cast<double>(Int(plugin, "registry", "contracts")));
  w.Family("arbi_registry_combinations", "gauge", "Combinations of all seven strategies in the registry.");
  w.Sample("arbi_registry_combinations", "", static_cast<double>(Int(plugin, "registry", "combinations")));

  w.Family("arbi_quote_table_age_seconds", "gauge",
           "Age of the quote table's newest write (NaN when it was never written).");
  // Milliseconds become seconds, so 2500 gives 2.5. A table never written gives NaN, where the
  // health answer uses -1.
  w.Sample("arbi_quote_table_age_seconds", "",
           in.quote_last_write_ms > 0 ? static_cast<double>(in.now_ms - in.quote_last_write_ms) / 1000.0 : NAN);

  RouteAnswer answer;
  answer.content_type = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = w.text();
  return answer;
}

}  // namespace arbihost
