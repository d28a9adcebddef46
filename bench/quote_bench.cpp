// getRealHq of libquotelink.so on a table of 5,000 records: one lookup must stay well under 1 us.
// Beside it a board's worth of quotes (2,000) read one by one and decoded, as the plug-in's quote
// reader did per contract, against the same quotes read by getRealHqBatch.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arbi/quote_record_layout.h"
#include "platform/quotelink/quote_table.h"

extern "C" const void* getRealHq(int market, const char* code);
extern "C" int getRealHqBatch(arbi::quote_record::QuoteKey* keys, int count, arbi::quote_record::QuoteFields* out,
                              unsigned char* found);
extern "C" int init(void* root);

namespace {

constexpr int kRecords = 5000;

std::vector<std::string>& Codes() {
  static std::vector<std::string> codes;
  return codes;
}

// Builds the table once per process and points the library at it.
void SetUpTable() {
  static bool done = false;
  if (done) return;
  done = true;
  auto path = std::filesystem::temp_directory_path() / ("quote_bench_" + std::to_string(getpid()) + ".bin");
  std::filesystem::remove(path);
  std::string error;
  auto writer = quotelink::QuoteTableWriter::Open(path.string(), 65536, &error);
  if (!writer) {
    std::fprintf(stderr, "quote_bench: %s\n", error.c_str());
    std::exit(1);
  }
  for (int i = 0; i < kRecords; ++i) {
    quotelink::QuoteUpdate q;
    q.market = i % 2 == 0 ? '1' : '2';
    q.code = std::to_string((i % 2 == 0 ? 10000000 : 90000000) + i);
    q.last = 0.1 + i * 0.0001;
    for (int n = 0; n < 5; ++n) {
      q.bid[n] = q.last - 0.0001 * (n + 1);
      q.ask[n] = q.last + 0.0001 * (n + 1);
      q.bid_volume[n] = q.ask_volume[n] = 10;
    }
    writer->Put(q, &error);
    Codes().push_back(q.code);
  }
  setenv("QUOTELINK_TABLE", path.c_str(), 1);
  init(nullptr);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(std::getenv("QUOTELINK_TABLE"), ec);
  });
}

void BM_GetRealHq(benchmark::State& state) {
  SetUpTable();
  const auto& codes = Codes();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& code = codes[i];
    const void* record = getRealHq(i % 2 == 0 ? '1' : '2', code.c_str());
    benchmark::DoNotOptimize(record);
    i = (i + 7919) % codes.size();
  }
}
BENCHMARK(BM_GetRealHq)->ThreadRange(1, 8);

void BM_GetRealHqMissing(benchmark::State& state) {
  SetUpTable();
  for (auto _ : state) benchmark::DoNotOptimize(getRealHq('1', "19999999"));
}
BENCHMARK(BM_GetRealHqMissing);

constexpr int kBoardQuotes = 2000;

std::vector<arbi::quote_record::QuoteKey> BoardKeys() {
  SetUpTable();
  std::vector<arbi::quote_record::QuoteKey> keys;
  for (int i = 0; i < kBoardQuotes; ++i) {
    arbi::quote_record::QuoteKey key;
    key.code = Codes()[i].c_str();
    key.market = i % 2 == 0 ? '1' : '2';
    keys.push_back(key);
  }
  return keys;
}

void Decode(const void* record, arbi::quote_record::QuoteFields* out) {
  namespace at = arbi::quote_record;
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::memcpy(&out->last, bytes + at::kLast, sizeof(out->last));
  std::memcpy(out->bid, bytes + at::kBidPrice, sizeof(out->bid));
  std::memcpy(out->ask, bytes + at::kAskPrice, sizeof(out->ask));
  std::memcpy(out->bid_volume, bytes + at::kBidVolume, sizeof(out->bid_volume));
  std::memcpy(out->ask_volume, bytes + at::kAskVolume, sizeof(out->ask_volume));
}

// Every quote of the board looked up and decoded one call at a time.
void BM_BoardQuotesOneByOne(benchmark::State& state) {
  const auto keys = BoardKeys();
  std::vector<arbi::quote_record::QuoteFields> out(keys.size());
  for (auto _ : state) {
    for (size_t i = 0; i < keys.size(); ++i) {
      const void* record = getRealHq(keys[i].market, keys[i].code);
      if (record != nullptr) Decode(record, &out[i]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["quotes"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_BoardQuotesOneByOne);

// The same quotes by getRealHqBatch, 256 a call. `kept_notes` keeps the keys' notes between
// iterations as a snapshot does (the table does not change here: every quote answers "unchanged");
// `every_quote_new` keeps where each record is but not which write was read (as when every quote
// changed since the last batch); `no_notes` looks each key up in the index every time.
enum class Notes { kKept, kPlacesOnly, kNone };
void BM_BoardQuotesBatch(benchmark::State& state, Notes notes) {
  auto keys = BoardKeys();
  const auto fresh = keys;
  const bool keep_hints = notes != Notes::kNone;
  constexpr size_t kBatch = 256;
  std::vector<arbi::quote_record::QuoteFields> out(kBatch);
  std::vector<unsigned char> found(kBatch);
  int hits = 0;
  for (auto _ : state) {
    if (!keep_hints) keys = fresh;
    if (notes == Notes::kPlacesOnly) {
      for (auto& key : keys) key.sequence = 0;
    }
    hits = 0;
    for (size_t first = 0; first < keys.size(); first += kBatch) {
      const size_t n = std::min(kBatch, keys.size() - first);
      hits += getRealHqBatch(&keys[first], static_cast<int>(n), out.data(), found.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (hits != kBoardQuotes) state.SkipWithError("quotes missing");
  state.counters["quotes"] = static_cast<double>(keys.size());
}
BENCHMARK_CAPTURE(BM_BoardQuotesBatch, kept_notes, Notes::kKept);
BENCHMARK_CAPTURE(BM_BoardQuotesBatch, every_quote_new, Notes::kPlacesOnly);
BENCHMARK_CAPTURE(BM_BoardQuotesBatch, no_notes, Notes::kNone);

}  // namespace

BENCHMARK_MAIN();
