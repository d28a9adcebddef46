/*
 * Records events through the free functions and reads them back from the status text parsed as
 * JSON, so the tests cover the counting and the JSON layout together. The counters live longer
 * than a test, so ResetForTest comes first in each one; without it, counts left by an earlier test
 * would break the exact comparisons.
 */
#include "runtime/plugin_stats.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

json Status() { return json::parse(plugin_stats::StatusJson()); }

TEST(PluginStats, ScanTimesLandInTheirBucketsPerStrategy) {
  plugin_stats::ResetForTest();
  const struct {
    char code;
    double seconds;
    int bucket;  // index into the per-bucket counts; 13 is +Inf
  } cases[] = {
      {'1', 0.0005, 0}, {'1', 0.001, 0},  // a bound belongs to its own bucket (le)
      {'3', 0.0011, 1}, {'8', 0.3, 8}, {'7', 10, 12}, {'7', 11, 13},
  };
  for (const auto& c : cases) plugin_stats::RecordScan(c.code, c.seconds);
  plugin_stats::RecordScan('4', 1);  // no scanner of that code: ignored
  const json status = Status();
  // scan_buckets holds the 13 finite bounds, while a strategy's counts have one more entry: 10 s
  // still lands at index 12, 11 s passes the last bound and lands at 13.
  ASSERT_EQ(status["scan_buckets"].size(), 13u);
  EXPECT_EQ(status["scans"]["1"]["count"], 2);
  EXPECT_NEAR(status["scans"]["1"]["sum"].get<double>(), 0.0015, 1e-12);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.code) + " " + std::to_string(c.seconds));
    // At least 1, not exactly 1: the two '1' scans share bucket 0.
    EXPECT_GE(status["scans"][std::string(1, c.code)]["buckets"][c.bucket].get<int>(), 1);
  }
  EXPECT_FALSE(status["scans"].contains("4"));
  EXPECT_EQ(status["scans"]["2"]["count"], 0);
}

TEST(PluginStats, QueriesKeepTheLastSuccessAndTheLastErrorInUtf8) {
  plugin_stats::ResetForTest();
  plugin_stats::RecordQuery(true, nullptr);
  // "表或视图不存在" in GBK, as the database library hands it over.
  plugin_stats::RecordQuery(false, "code -942: \xb1\xed\xbb\xf2\xca\xd3\xcd\xbc\xb2\xbb\xb4\xe6\xd4\xda \"x\"\n");
  const json db = Status()["database"];
  EXPECT_EQ(db["queries"], 2);
  EXPECT_EQ(db["errors"], 1);
  // A value this large needs milliseconds since 1970; seconds or ticks since boot would stay far
  // below it.
  EXPECT_GT(db["last_ok_ms"].get<int64_t>(), 1700000000000);
  EXPECT_GE(db["last_error_ms"].get<int64_t>(), db["last_ok_ms"].get<int64_t>());
  EXPECT_EQ(db["last_error"], u8"code -942: 表或视图不存在 \"x\"\n");
}

TEST(PluginStats, RebuildsCountAndAFailureKeepsTheLastGoodSize) {
  plugin_stats::ResetForTest();
  plugin_stats::RecordRegistryRebuild(true, 430, 9000);
  // The zeros of the failed rebuild must not replace 430 and 9000.
  plugin_stats::RecordRegistryRebuild(false, 0, 0);
  const json registry = Status()["registry"];
  EXPECT_EQ(registry["contracts"], 430);
  EXPECT_EQ(registry["combinations"], 9000);
  EXPECT_EQ(registry["rebuilds"], 1);
  EXPECT_EQ(registry["rebuild_failures"], 1);
  EXPECT_GT(registry["last_rebuild_ms"].get<int64_t>(), 0);
}

TEST(PluginStats, RecordsFromManyThreadsAddUp) {
  plugin_stats::ResetForTest();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        { plugin_stats::ScopedScanTimer timer('5'); }
        plugin_stats::RecordQuery(i % 2 == 0, "lost");
        if (i % 100 == 0) plugin_stats::StatusJson();
      }
    });
  }
  for (auto& t : threads) t.join();
  const json status = Status();
  // 4 threads of 500 rounds give 2000; an odd i is a failure, 250 per thread, so 1000 errors.
  EXPECT_EQ(status["scans"]["5"]["count"], 2000);
  EXPECT_EQ(status["database"]["queries"], 2000);
  EXPECT_EQ(status["database"]["errors"], 1000);
}

}  // namespace
