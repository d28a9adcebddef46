// Cost of one 5016 answer: board lookup, implied volatility and Greeks, on a board of full-market size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/host/table_service.h"

namespace {

// Strikes cycle from 2.5 to 3.45, and even indexes are calls. With no security lookup passed,
// contracts are known by their board codes alone, and the quote lambda answers whatever code it is
// given.
std::shared_ptr<hostkit::TableService> MakeService(int contracts) {
  std::vector<vantix::BoardRow> board;
  for (int i = 0; i < contracts; ++i) {
    vantix::BoardRow row;
    row.stock_code = std::to_string(10000000 + i);
    row.market_no = "1";
    row.target_report_code = "510050";
    row.warrant_type = i % 2 == 0 ? "1" : "2";
    row.exercise_price = 2.5 + 0.05 * (i % 20);
    row.exercise_date = 20270320;
    board.push_back(row);
  }
  return std::make_shared<hostkit::TableService>(
      std::move(board), nullptr,
      [](int, const std::string& code, quotelink::QuoteUpdate* out) {
        out->last = code == "510050" ? 3.0 : 0.12;
        out->bid[0] = code == "510050" ? 2.999 : 0.119;
        out->ask[0] = code == "510050" ? 3.001 : 0.121;
        return true;
      },
      0.02, [] { return 20270101; });
}

void BM_EvaluateOption(benchmark::State& state) {
  auto service = MakeService(static_cast<int>(state.range(0)));
  // Both board sizes are even, so this index is even too: 98 and 3998 each leave 18 modulo 20,
  // giving strike 3.4. The two runs price the same terms and differ only in board size.
  const std::string last_code = std::to_string(10000000 + state.range(0) - 2);  // a call near the end
  for (auto _ : state) benchmark::DoNotOptimize(service->Evaluate(last_code));
}
BENCHMARK(BM_EvaluateOption)->Arg(100)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
