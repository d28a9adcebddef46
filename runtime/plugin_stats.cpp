/*
 * Collects the plug-in's counters in one process-wide block and writes them out as JSON. The
 * Record functions add to the block and StatusJson reads it, each under the same mutex, so a
 * report never shows a half-made update. ScopedScanTimer measures a scan and passes its time to
 * RecordScan when it goes out of scope. Nothing is saved, so the figures start from zero with each
 * process.
 */
#include "runtime/plugin_stats.h"

#include <sys/time.h>

#include <cstdio>

#include "port/clock.h"
#include "port/console_text.h"
#include "port/mutex.h"

namespace plugin_stats {

namespace {

// 13 bounds make 14 buckets, with +Inf at index 13.
constexpr int kBucketCount = sizeof kScanBuckets / sizeof kScanBuckets[0] + 1;  // and +Inf
// The position here is the index into Stats::scans and the order in the JSON. The array has no
// terminating zero, so its sizeof is the number of codes, 7. There is no '4'.
constexpr const char kStrategies[] = {'1', '2', '3', '5', '6', '7', '8'};
constexpr int kStrategyCount = sizeof kStrategies;

struct ScanStats {
  uint64_t count = 0;
  double sum = 0;
  uint64_t buckets[kBucketCount] = {};
};

struct Stats {
  port::Mutex mutex;
  int64_t contracts ARBI_GUARDED_BY(mutex) = 0;
  int64_t combinations ARBI_GUARDED_BY(mutex) = 0;
  int64_t last_rebuild_ms ARBI_GUARDED_BY(mutex) = 0;
  uint64_t rebuilds ARBI_GUARDED_BY(mutex) = 0;
  uint64_t rebuild_failures ARBI_GUARDED_BY(mutex) = 0;
  uint64_t queries ARBI_GUARDED_BY(mutex) = 0;
  uint64_t query_errors ARBI_GUARDED_BY(mutex) = 0;
  int64_t last_ok_ms ARBI_GUARDED_BY(mutex) = 0;
  int64_t last_error_ms ARBI_GUARDED_BY(mutex) = 0;
  std::string last_error ARBI_GUARDED_BY(mutex);  // GBK
  ScanStats scans[kStrategyCount] ARBI_GUARDED_BY(mutex);
};

// Never deleted, so a thread or timer that still records while the process exits finds the block
// alive.
Stats& State() {
  static Stats* const stats = new Stats();
  return *stats;
}

// Wall-clock milliseconds since the epoch, with the rest of the microseconds cut off.
int64_t NowMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void AppendJsonString(std::string* out, const std::string& utf8) {
  *out += '"';
  for (const unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *out += escaped;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void AppendNumber(std::string* out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  *out += text;
}

}  // namespace

void RecordRegistryRebuild(bool ok, int64_t contracts, int64_t combinations) {
  Stats& s = State();
  port::MutexLock lock(s.mutex);
  // A failure keeps the sizes and time of the last good rebuild, since those describe what the
  // registry held then.
  if (!ok) {
    ++s.rebuild_failures;
    return;
  }
  ++s.rebuilds;
  s.contracts = contracts;
  s.combinations = combinations;
  s.last_rebuild_ms = NowMs();
}

void RecordQuery(bool ok, const char* error_text) {
  Stats& s = State();
  const int64_t now = NowMs();
  port::MutexLock lock(s.mutex);
  ++s.queries;
  if (ok) {
    s.last_ok_ms = now;
    return;
  }
  ++s.query_errors;
  s.last_error_ms = now;
  // Null becomes an empty text, and a long one is cut to 512 bytes. A later success does not clear
  // it; comparing last_ok_ms with last_error_ms tells which came last.
  s.last_error = error_text != nullptr ? std::string(error_text).substr(0, 512) : "";
}

void RecordScan(char code, double seconds) {
  int strategy = -1;
  for (int i = 0; i < kStrategyCount; ++i) {
    if (kStrategies[i] == code) strategy = i;
  }
  // A code outside kStrategies, such as '4', is dropped without a count.
  if (strategy < 0) return;
  // Starts at +Inf and takes the first bound that is not exceeded: 0.003 s goes to index 2
  // (0.005), exactly 0.001 s to index 0, and 12 s stays at 13.
  int bucket = kBucketCount - 1;
  for (int i = 0; i < kBucketCount - 1; ++i) {
    if (seconds <= kScanBuckets[i]) {
      bucket = i;
      break;
    }
  }
  Stats& s = State();
  port::MutexLock lock(s.mutex);
  ScanStats& scan = s.scans[strategy];
  ++scan.count;
  scan.sum += seconds;
  ++scan.buckets[bucket];
}

std::string StatusJson() {
  Stats& s = State();
  port::MutexLock lock(s.mutex);
  std::string out = "{\"registry\":{\"contracts\":" + std::to_string(s.contracts) +
                    ",\"combinations\":" + std::to_string(s.combinations) +
                    ",\"last_rebuild_ms\":" + std::to_string(s.last_rebuild_ms) +
                    ",\"rebuilds\":" + std::to_string(s.rebuilds) +
                    ",\"rebuild_failures\":" + std::to_string(s.rebuild_failures) + "},\"database\":{\"queries\":" +
                    std::to_string(s.queries) + ",\"errors\":" + std::to_string(s.query_errors) +
                    ",\"last_ok_ms\":" + std::to_string(s.last_ok_ms) +
                    ",\"last_error_ms\":" + std::to_string(s.last_error_ms) + ",\"last_error\":";
  // Converted before escaping, because the second byte of a GBK character can be 0x5C, which would
  // be taken for a backslash.
  AppendJsonString(&out, port::ConsoleText(s.last_error, true));
  out += "},\"scan_buckets\":[";
  // Lists the 13 finite bounds; each strategy's buckets below hold 14 counts, the last for +Inf.
  for (int i = 0; i < kBucketCount - 1; ++i) {
    if (i > 0) out += ',';
    AppendNumber(&out, kScanBuckets[i]);
  }
  out += "],\"scans\":{";
  for (int i = 0; i < kStrategyCount; ++i) {
    if (i > 0) out += ',';
    out += std::string("\"") + kStrategies[i] + "\":{\"count\":" + std::to_string(s.scans[i].count) + ",\"sum\":";
    AppendNumber(&out, s.scans[i].sum);
    out += ",\"buckets\":[";
    for (int b = 0; b < kBucketCount; ++b) {
      if (b > 0) out += ',';
      out += std::to_string(s.scans[i].buckets[b]);
    }
    out += "]}";
  }
  out += "}}";
  return out;
}

void ResetForTest() {
  Stats& s = State();
  port::MutexLock lock(s.mutex);
  s.contracts = s.combinations = s.last_rebuild_ms = 0;
  s.rebuilds = s.rebuild_failures = s.queries = s.query_errors = 0;
  s.last_ok_ms = s.last_error_ms = 0;
  s.last_error.clear();
  for (ScanStats& scan : s.scans) scan = ScanStats();
}

ScopedScanTimer::ScopedScanTimer(char code) : code_(code), start_(port::PerformanceCounter()) {}

ScopedScanTimer::~ScopedScanTimer() {
  const int64_t frequency = port::PerformanceFrequency();
  // Without a usable frequency the ticks cannot be turned into seconds, so the scan goes
  // unrecorded. At 10,000,000 ticks a second, 25,000 ticks are 0.0025 s.
  if (frequency <= 0) return;
  RecordScan(code_, static_cast<double>(port::PerformanceCounter() - start_) / static_cast<double>(frequency));
}

}  // namespace plugin_stats
