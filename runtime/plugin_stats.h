// Counters the plug-in keeps about itself for the host's health and metrics pages: the registry's size
// and rebuilds, the database queries and their last error, and the time of each strategy's scan.
// Process-wide; every operation may be called from any thread. (No <chrono> here: GBK-compiled sources
// include this header.)
#pragma once

#include <cstdint>
#include <string>

namespace plugin_stats {

// Upper bounds, in seconds, of the scan-time histogram's buckets (the last bucket is +Inf).
inline constexpr double kScanBuckets[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// A finished registry rebuild: `ok` with the contracts and combinations it holds now.
void RecordRegistryRebuild(bool ok, int64_t contracts, int64_t combinations);

// A finished database query; `error_text` (GBK, may be null) when it failed.
void RecordQuery(bool ok, const char* error_text);

// One scan of strategy `code` ("1".."8") that took `seconds`.
void RecordScan(char code, double seconds);

// Everything above as one JSON object (texts in UTF-8):
// {"registry":{"contracts":N,"combinations":N,"last_rebuild_ms":N,"rebuilds":N,"rebuild_failures":N},
//  "database":{"queries":N,"errors":N,"last_ok_ms":N,"last_error_ms":N,"last_error":"..."},
//  "scan_buckets":[..],"scans":{"1":{"count":N,"sum":S,"buckets":[per-bucket counts, not cumulative]},..}}
std::string StatusJson();

// Zeroes everything (tests).
void ResetForTest();

// Records the scan of `code` from construction to destruction.
class ScopedScanTimer {
 public:
  explicit ScopedScanTimer(char code);
  ~ScopedScanTimer();
  ScopedScanTimer(const ScopedScanTimer&) = delete;
  ScopedScanTimer& operator=(const ScopedScanTimer&) = delete;

 private:
  char code_;
  int64_t start_;
};

}  // namespace plugin_stats
