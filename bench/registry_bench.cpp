// Registry rebuild: load of every contract plus all seven combination lists, on two boards:
//   /0  $ARBI_BOARD (an option-board.csv) or, when unset, one generated here: 6 underlyings x 4 months
//       x 30 strikes (5 of them adjusted) x call and put, 1,440 contracts;
//   /1  the full-market board of make_board (board model, seed 1): 2,004 contracts;
//   /2  the same with 40 strikes on each side of the money instead of 13 (5,436 contracts).
// Beside the rebuild, measured in the same run, the floor: reading the thirteen fields of every row of
// the board reply through the unpacker (what any load must do). Counters: rebuild_ms and floor_ms
// (medians), x_floor (their ratio), heap_MB held by one loaded registry, and the list sizes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/board_reply_loader.h"
#include "arbi/board_record.h"
#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"
#include "platform/quotelink/board_model.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "runtime/host_services.h"

namespace {

std::vector<unsigned char>& g_reply = board_reply::g_reply;
using BoardLoader = board_reply::Loader;

std::vector<vantix::BoardRow> GeneratedBoard() {
  const char* underlyings[] = {"510050", "510300", "510500", "588000", "159915", "159919"};
  const int dates[] = {20990125, 20990222, 20990322, 20990628};
  std::vector<vantix::BoardRow> rows;
  int serial = 10000000;
  for (const char* u : underlyings) {
    for (int date : dates) {
      for (int i = 0; i < 30; ++i) {
        for (const char* type : {"1", "2"}) {
          vantix::BoardRow r;
          r.stock_code = std::to_string(serial++);
          r.market_no = u[0] == '1' ? "2" : "1";
          r.target_inter_code = u;
          r.target_report_code = u;
          r.warrant_type = type;
          r.vc_target_type = "01";
          const bool adjusted = i >= 25;
          r.exercise_price = adjusted ? 2.013 + 0.05 * (i - 25) : 2.0 + 0.05 * i;
          r.margin_ratio_param1 = 0.12;
          r.margin_ratio_param2 = 0.07;
          r.last_square_price = 0.1;
          r.en_yesterday_close_price = 2.6;
          r.exercise_date = date;
          r.multiplier_unit = adjusted ? 10265 : 10000;
          rows.push_back(std::move(r));
        }
      }
    }
  }
  return rows;
}

// make_board's board, written and read back as the library reads option-board.csv.
std::vector<vantix::BoardRow> FullMarketBoard(int strikes_per_side) {
  boardmodel::BoardSpec layout;
  layout.strikes_per_side = strikes_per_side;
  boardmodel::Random rng(layout.seed);
  const boardmodel::Board board = boardmodel::MakeBoard(layout, rng);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("registry_bench_" + std::to_string(getpid()) + ".csv")).string();
  std::string error;
  std::vector<vantix::BoardRow> rows;
  if (boardmodel::WriteBoardCsv(path, board, &error) == 0) {
    vantix::BoardReadResult read = vantix::ReadBoard(path, "");
    if (read.ok) rows = std::move(read.rows);
    else error = read.error;
  }
  std::filesystem::remove(path);
  if (rows.empty()) std::fprintf(stderr, "registry_bench: full-market board: %s\n", error.c_str());
  return rows;
}

std::vector<vantix::BoardRow> Board(int which) {
  if (which == 1) return FullMarketBoard(13);
  if (which == 2) return FullMarketBoard(40);
  if (const char* path = std::getenv("ARBI_BOARD"); path != nullptr && *path != '\0') {
    vantix::BoardReadResult board = vantix::ReadBoard(path, "");
    if (board.ok) return board.rows;
    std::fprintf(stderr, "registry_bench: %s: %s; using a generated board\n", path, board.error.c_str());
  }
  return GeneratedBoard();
}

// Makes board `which` the reply of GetOptionInfo.
void Prepare(int which) {
  ProcessHostServices().pack_service = &arbi::pack::SharedPackService();
  const auto rows = Board(which);
  PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
  vantix::PackBoard(packer, rows);
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  g_reply.assign(data, data + packer->GetPackLen());
  packer->Release();
}

// One pass of the floor: every row's thirteen fields read as the registry reads them.
size_t ReadBoardReply() {
  namespace board = arbi::board_record;
  arbi::HostPtr<UnpackerInterface> unpacker(
      ProcessHostServices().pack_service->GetUnPacker(g_reply.data(), static_cast<int>(g_reply.size())));
  size_t sum = 0;
  for (UnpackerInterface* row = unpacker.get(); row != nullptr && row->IsEOF() == 0; row->Next()) {
    for (int f : {board::kStockCode, board::kMarketNo, board::kTargetInterCode, board::kTargetReportCode,
                  board::kWarrantType, board::kVcTargetType}) {
      const char* text = row->GetStr(board::kFields[f].name);
      const std::string copy = text != nullptr ? text : "";
      sum += copy.size();
    }
    double numbers = 0.0;
    for (int f : {board::kExercisePrice, board::kMarginRatioParam1, board::kMarginRatioParam2,
                  board::kLastSquarePrice, board::kYesterdayClosePrice})
      numbers += row->GetDouble(board::kFields[f].name);
    sum += static_cast<size_t>(numbers) + static_cast<size_t>(row->GetInt(board::kFields[board::kExerciseDate].name)) +
           static_cast<size_t>(row->GetInt(board::kFields[board::kMultiplierUnit].name));
  }
  return sum;
}

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const double start = NowMs();
    f();
    ms.push_back(NowMs() - start);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void BM_RegistryUpdate(benchmark::State& state) {
  Prepare(static_cast<int>(state.range(0)));
  if (g_reply.empty()) {
    state.SkipWithError("no board");
    return;
  }
  CArbitrageCombiInfo registry(std::make_unique<BoardLoader>(), &GetSktoptDeposit);
  if (registry.init() != 0) {
    state.SkipWithError("init failed");
    return;
  }
  std::vector<double> rebuild_ms;
  for (auto _ : state) {
    const double start = NowMs();
    benchmark::DoNotOptimize(registry.Rebuild());
    rebuild_ms.push_back(NowMs() - start);
  }
  std::sort(rebuild_ms.begin(), rebuild_ms.end());
  const double floor_ms = MedianMs(21, [] { benchmark::DoNotOptimize(ReadBoardReply()); });
  state.counters["rebuild_ms"] = rebuild_ms[rebuild_ms.size() / 2];
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = rebuild_ms[rebuild_ms.size() / 2] / floor_ms;
  // Heap held by one loaded registry (blocks in the arenas and blocks mapped on their own).
  {
    auto in_use = [] {
      const struct mallinfo2 m = mallinfo2();
      return static_cast<double>(m.uordblks + m.hblkhd);
    };
    CArbitrageCombiInfo empty(std::make_unique<BoardLoader>());
    const double base = in_use();
    empty.init();
    state.counters["heap_MB"] = (in_use() - base) / (1024.0 * 1024.0);
  }
  auto lock = registry.ReadLock();
  size_t contracts = 0;
  for (const ContractIndex* index : {&registry.call_index(), &registry.put_index()})
    for (const auto& [key, months] : *index)
      for (const auto& [month, strikes] : months) contracts += strikes.size();
  state.counters["contracts"] = static_cast<double>(contracts);
  state.counters["vertical"] = static_cast<double>(registry.vertical_list().size());
  state.counters["butterfly"] = static_cast<double>(registry.butterfly_list().size());
  state.counters["condor"] = static_cast<double>(registry.condor_list().size());
  state.counters["deviation"] = static_cast<double>(registry.deviation_list().size());
  state.counters["parity"] = static_cast<double>(registry.parity_list().size());
  state.counters["box"] = static_cast<double>(registry.box_list().size());
  state.counters["rolling"] = static_cast<double>(registry.rolling_list().size());
}
BENCHMARK(BM_RegistryUpdate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
