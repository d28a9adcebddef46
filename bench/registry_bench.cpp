// Registry rebuild on a full-market board: load of every contract plus all seven combination lists.
// The board is $ARBI_BOARD (an option-board.csv, e.g. written by make_board) or, when unset, one
// generated here: 6 underlyings x 4 months x 30 strikes (5 of them adjusted) x call and put.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/board_reply_loader.h"
#include "platform/pack/pack_service.h"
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

std::vector<vantix::BoardRow> Board() {
  if (const char* path = std::getenv("ARBI_BOARD"); path != nullptr && *path != '\0') {
    vantix::BoardReadResult board = vantix::ReadBoard(path, "");
    if (board.ok) return board.rows;
    std::fprintf(stderr, "registry_bench: %s: %s; using a generated board\n", path, board.error.c_str());
  }
  return GeneratedBoard();
}

void Prepare() {
  if (!g_reply.empty()) return;
  ProcessHostServices().pack_service = &arbi::pack::SharedPackService();
  const auto rows = Board();
  PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
  vantix::PackBoard(packer, rows);
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  g_reply.assign(data, data + packer->GetPackLen());
  packer->Release();
}

void BM_RegistryUpdate(benchmark::State& state) {
  Prepare();
  CArbitrageCombiInfo registry(std::make_unique<BoardLoader>(), &GetSktoptDeposit);
  if (registry.init() != 0) {
    state.SkipWithError("init failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.Rebuild());
  }
  // Heap held by one loaded registry.
  {
    CArbitrageCombiInfo empty(std::make_unique<BoardLoader>());
    const size_t base = mallinfo2().uordblks;
    empty.init();
    state.counters["heap_MB"] = static_cast<double>(mallinfo2().uordblks - base) / (1024.0 * 1024.0);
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
BENCHMARK(BM_RegistryUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
