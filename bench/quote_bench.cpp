// getRealHq of libquotelink.so on a table of 5,000 records: one lookup must stay well under 1 us.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/quotelink/quote_table.h"

extern "C" const void* getRealHq(int market, const char* code);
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

}  // namespace

BENCHMARK_MAIN();
