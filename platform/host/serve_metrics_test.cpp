/*
 * Checks the /healthz and /metrics answers against fixed inputs, so those tests need no server,
 * plug-in or database. Inputs() builds a whole HealthInputs around one constant clock, and the
 * tests choose the last quote write and the database state through its two arguments; the metrics
 * tests also feed a local ServeMetrics. CheckPrometheusText is tested on malformed text as well,
 * because its empty verdict is what accepts a real body. The last test drives a DatabaseProbe by
 * hand on a temporary file.
 */
#include "platform/host/serve_metrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host/db_probe.h"
#include "platform/host/prometheus_format.h"

namespace {

using arbihost::HealthInputs;
using nlohmann::json;

// The clock of the tests in milliseconds. It is fixed so that ages come out exact: a write at kNow
// - 2500 is 2.5 seconds old on every run.
constexpr int64_t kNow = 1798000000000;

// The last rebuild lies 10 seconds before kNow. Scan buckets are not cumulative and have one entry
// more than scan_buckets, for +Inf: [1,1,1] of strategy 1 must come out of /metrics as 1, 2 and 3,
// the last equal to its count.
const char* const kPluginStatus =
    R"({"registry":{"contracts":428,"combinations":14849,"last_rebuild_ms":1797999990000,"rebuilds":2,)"
    R"("rebuild_failures":1},"database":{"queries":10,"errors":3,"last_ok_ms":1,"last_error_ms":2,"last_error":"x"},)"
    R"("scan_buckets":[0.001,0.01],"scans":{"1":{"count":3,"sum":0.012,"buckets":[1,1,1]},)"
    R"("8":{"count":0,"sum":0,"buckets":[0,0,0]}}})";

// The database state decides its other fields: "up" has a success 500 ms before the clock, "down"
// has an error text, and a state that is neither has no success and no error.
HealthInputs Inputs(int64_t last_write_ms, const std::string& db_state) {
  HealthInputs in;
  in.now_ms = kNow;
  in.quote_last_write_ms = last_write_ms;
  in.stale_ms = 10000;
  in.database.state = db_state;
  in.database.last_ok_ms = db_state == "up" ? kNow - 500 : 0;
  in.database.last_error = db_state == "down" ? "login failed: unable to open database file" : "";
  in.plugin_status = kPluginStatus;
  in.streams = 2;
  return in;
}

// The stale flag has its own column because the status alone does not give it: with the database
// down the answer is 503 while the feed is still fresh.
TEST(HealthAnswer, DegradedWith503WhenTheFeedIsStaleOrTheDatabaseIsDown) {
  const struct {
    int64_t last_write_ms;
    std::string db;
    int status;
    bool stale;
    int64_t age_ms;
  } cases[] = {
      {kNow - 2000, "up", 200, false, 2000},
      {kNow - 10000, "up", 200, false, 10000},     // at the threshold: still fresh
      {kNow - 10001, "up", 503, true, 10001},
      {0, "up", 503, true, -1},                    // never written (or no table)
      {kNow - 2000, "down", 503, false, 2000},
      {kNow - 2000, "unknown", 200, false, 2000},  // no database configured: nothing to be down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.last_write_ms) + " " + c.db);
    const arbihost::RouteAnswer answer = arbihost::HealthAnswer(Inputs(c.last_write_ms, c.db));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, "application/json");
    const json body = json::parse(answer.body);
    // The word in the body must agree with the HTTP code, so one column of the table covers both.
    EXPECT_EQ(body["status"], c.status == 200 ? "ok" : "degraded");
    EXPECT_EQ(body["quote_feed"]["stale"], c.stale);
    EXPECT_EQ(body["quote_feed"]["age_ms"], c.age_ms);
    EXPECT_EQ(body["quote_feed"]["last_write_ms"], c.last_write_ms);
    EXPECT_EQ(body["database"]["state"], c.db);
  }
}

TEST(HealthAnswer, CarriesTheAgreedFields) {
  const json body = json::parse(arbihost::HealthAnswer(Inputs(kNow - 1, "down")).body);
  EXPECT_EQ(body["database"]["last_error"], "login failed: unable to open database file");
  EXPECT_EQ(body["database"]["last_ok_ms"], 0);
  EXPECT_EQ(body["registry"]["contracts"], 428);
  EXPECT_EQ(body["registry"]["combinations"], 14849);
  EXPECT_EQ(body["registry"]["last_rebuild_ms"], 1797999990000);
  EXPECT_EQ(body["streams"], 2);
  // Neither HealthInputs nor the plug-in status above holds a separate subscription count, so the
  // expected value equals the streams.
  EXPECT_EQ(body["subscriptions"], 2);
  // A plug-in without counters still gives every field.
  HealthInputs bare = Inputs(kNow - 1, "up");
  // An empty status is not valid JSON, so this also covers the answer being built without anything
  // to parse.
  bare.plugin_status.clear();
  EXPECT_EQ(json::parse(arbihost::HealthAnswer(bare).body)["registry"]["contracts"], 0);
}

TEST(PrometheusFormat, TheCheckerRefusesWhatAScraperRefuses) {
  const std::string good =
      "# HELP a_total Things.\n# TYPE a_total counter\na_total{x=\"1\"} 3\n"
      "# TYPE h histogram\nh_bucket{le=\"0.1\"} 1\nh_bucket{le=\"+Inf\"} 2\nh_sum 0.3\nh_count 2\n";
  EXPECT_EQ(arbihost::CheckPrometheusText(good), "");
  const struct {
    std::string text;
    std::string why;  // a fragment of the complaint
  } bad[] = {
      {"# TYPE a counter\na 1\n", "_total"},
      {"a{x=1} 1\n", "not quoted"},
      {"a{x=\"1\"} one\n", "bad value"},
      {"1a 1\n", "bad metric name"},
      {"a 1", "line end"},
      {"a 1\nb 1\na 2\n", "not together"},
      {"a 1\n# TYPE a gauge\n", "after its samples"},
      {"# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n", "cumulative"},
      {"# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_sum 1\nh_count 2\n", "+Inf"},
      {"# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 3\n", "is not _count"},
      {"a{x=\"\\q\"} 1\n", "escape"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    // An accepted text gives an empty complaint, in which no fragment is found, so a checker that
    // lets a bad row through fails here too.
    EXPECT_NE(arbihost::CheckPrometheusText(c.text).find(c.why), std::string::npos)
        << arbihost::CheckPrometheusText(c.text);
  }
}

TEST(MetricsAnswer, FollowsThePrometheusTextFormatWithEveryFamily) {
  arbihost::ServeMetrics metrics;
  // A negative interval marks a first push and must stay out of the interval histogram: 9701 has
  // two latencies but one interval. Of its latencies only 0.0004 is within the 0.0005 bound, hence
  // 1 in that bucket and 2 in the count.
  metrics.OnPush("9701", 0.0004, -1);
  metrics.OnPush("9701", 0.002, 1.2);
  metrics.OnPush("2803", 0.03, -1);
  metrics.OnDropped("2803", 4);
  const arbihost::RouteAnswer answer = arbihost::MetricsAnswer(metrics, Inputs(kNow - 2500, "up"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(arbihost::CheckPrometheusText(answer.body), "") << answer.body;
  // Each expected line ends in its newline, so that a value such as 2 cannot match the start of
  // 25.
  for (const char* line : {
           "arbi_pushes_total{function=\"9701\"} 2\n",
           "arbi_push_latency_seconds_bucket{function=\"9701\",le=\"0.0005\"} 1\n",
           "arbi_push_latency_seconds_count{function=\"9701\"} 2\n",
           "arbi_push_interval_seconds_count{function=\"9701\"} 1\n",
           "arbi_dropped_events_total{function=\"2803\"} 4\n",
           "arbi_strategy_cycle_seconds_bucket{strategy=\"1\",le=\"0.01\"} 2\n",
           "arbi_strategy_cycle_seconds_count{strategy=\"1\"} 3\n",
           "arbi_streams_open 2\n",
           "arbi_database_errors_total{source=\"plugin\"} 3\n",
           "arbi_database_errors_total{source=\"probe\"} 0\n",
           "arbi_database_up 1\n",
           "arbi_registry_rebuilds_total{result=\"ok\"} 2\n",
           "arbi_registry_contracts 428\n",
           "arbi_quote_table_age_seconds 2.5\n",
       }) {
    EXPECT_NE(answer.body.find(line), std::string::npos) << line << answer.body;
  }
}

TEST(MetricsAnswer, PromtoolAcceptsIt) {
  // A non-zero result from the shell means the tool was not found, and the test is skipped rather
  // than failed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  arbihost::ServeMetrics metrics;
  metrics.OnPush("9701", 0.001, 1.0);
  // Zero and "down" put the special cases, a table never written and an unreachable database,
  // through the external checker.
  const std::string body = arbihost::MetricsAnswer(metrics, Inputs(0, "down")).body;
  const std::string path = "/tmp/arbi_metrics_" + std::to_string(getpid()) + ".txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(path) << body;
  const int rc = std::system(("promtool check metrics < " + path + " >/dev/null 2>&1").c_str());
  std::remove(path.c_str());
  EXPECT_EQ(rc, 0) << body;
}

}  // namespace

namespace {

// The probe reads if-config.xml under the same limits as the plug-in: a file nested far deeper than
// any settings file is the database reported down with the reason, never a parser run off the stack.
TEST(DatabaseProbeSettings, AHostileConfigurationIsReportedNotParsed) {
  const std::string path = ::testing::TempDir() + "probe_deep_" + std::to_string(getpid()) + ".xml";
  {
    // The inner scope closes the stream, so the probe finds the complete file.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out << "<a>";
    for (int i = 0; i < 100000; ++i) out << "</a>";
  }
  arbihost::DatabaseProbe probe(path, "/nonexistent", 60000);
  // The state is read right after this call, so the test relies on the check being finished when
  // CheckNow returns.
  probe.CheckNow();
  const arbihost::DatabaseState state = probe.state();
  EXPECT_EQ(state.state, "down");
  EXPECT_NE(state.last_error.find(path), std::string::npos) << state.last_error;

  std::remove(path.c_str());
  // The same probe is asked again: the earlier "down" must give way to "unknown" once the file is
  // gone.
  probe.CheckNow();
  EXPECT_EQ(probe.state().state, "unknown");  // no file: nothing configured
}

}  // namespace
