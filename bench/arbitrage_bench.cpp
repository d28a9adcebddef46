// One ArbitrageMonitor (9701) cycle of all seven strategies over the full-market board of make_board
// (price type 1, amount type 3, show_amount 10), with quotes served by libquotelink.so from a quote
// table loaded from make_board's quotes. Beside it the floor: a loop that only reads every
// combination's leg prices from the cycle's quote snapshot, and the snapshot load itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/condor_reach.h"
#include "arbitrage/opportunity.h"
#include "arbitrage/reply_packer.h"
#include "arbitrage/scanner_frame.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/board_reply_loader.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/request_builder.h"
#include "platform/quotelink/quote_table.h"
#include "platform/quotelink/quotes_csv.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "port/worker_pool.h"
#include "runtime/host_services.h"
#include "runtime/qz_log.h"
#include "runtime/quote_source.h"

extern "C" const void* getRealHq(int market, const char* code);
extern "C" int getRealHqBatch(arbi::quote_record::QuoteKey* keys, int count, arbi::quote_record::QuoteFields* out,
                              unsigned char* found);
extern "C" int init(void* root);

namespace {

std::vector<unsigned char>& g_board_reply = board_reply::g_reply;
using BoardLoader = board_reply::Loader;

// getRealHq of the quote library, as CHQReader serves it.
class TableQuotes final : public QuoteSource {
 public:
  bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) override {
    const void* record = getRealHq(market[0], code);
    if (record == nullptr) return false;
    DecodeQuoteSnapshot(record, out);
    return true;
  }
  void ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found) override {
    if (getRealHqBatch(keys, static_cast<int>(count), out, found) < 0) std::fill(found, found + count, 0);
  }
};

struct World {
  std::filesystem::path dir;
  std::unique_ptr<CArbitrageCombiInfo> registry;
  TableQuotes quotes;
  size_t combinations = 0;
  // The quote table's writer and the quotes it was loaded with (benchmarks that move quotes put
  // them back).
  std::unique_ptr<quotelink::QuoteTableWriter> writer;
  std::map<std::string, quotelink::QuoteUpdate> loaded;
};

void Fail(const std::string& what) {
  std::fprintf(stderr, "arbitrage_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<unsigned char> Request(const std::string& plan_types, const std::string& show_amount = "10",
                                   const char* code_filter = nullptr) {
  std::vector<arbi::pack::RequestField> fields = {
      {"price_type", 'S', "1"},
      {"amount_type", 'S', "3"},
      {"show_amount", 'S', show_amount},
      {"invest_plan_type", 'S', plan_types},
      {"riskfree_rate", 'D', "0.02"},
      {"opkt_fee_rate", 'S', "1.3|1.3|0.3|0.3"},
      {"stock_fee_rate", 'S', "0.00002|0.001|0.00002|0|0|0,0.00002|0.001|0|0|0|0"}};
  if (code_filter != nullptr) fields.push_back({"code_filter", 'S', code_filter});
  return arbi::pack::BuildRequestBytes(fields);
}

World& Setup() {
  static World* world = [] {
    auto* w = new World;
    w->dir = std::filesystem::temp_directory_path() / ("arbitrage_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(w->dir);
    const std::string board = (w->dir / "option-board.csv").string();
    const std::string quotes = (w->dir / "quotes.csv").string();
    std::string command = std::string(MAKE_BOARD_PATH) + " --board " + board + " --quotes " + quotes;
    // ARBITRAGE_BENCH_STRIKES=N: make_board's strikes on each side (default 13), passed on as a number.
    if (const char* strikes = std::getenv("ARBITRAGE_BENCH_STRIKES")) {
      command += " --strikes " + std::to_string(std::atoi(strikes));
    }
    if (std::system(command.c_str()) != 0) Fail("make_board failed");

    ProcessHostServices().pack_service = &arbi::pack::SharedPackService();
    vantix::BoardReadResult rows = vantix::ReadBoard(board, "");
    if (!rows.ok) Fail(rows.error);
    PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
    vantix::PackBoard(packer, rows.rows);
    const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
    g_board_reply.assign(data, data + packer->GetPackLen());
    packer->Release();
    w->registry = std::make_unique<CArbitrageCombiInfo>(std::make_unique<BoardLoader>(), &GetSktoptDeposit);
    if (w->registry->init() != 0) Fail("registry init failed");

    const std::string table = (w->dir / "quote-table.bin").string();
    std::string error;
    auto writer = quotelink::QuoteTableWriter::Open(table, 65536, &error);
    if (!writer) Fail(error);
    auto read = quotelink::ReadQuotesCsv(quotes, [&](const quotelink::QuoteUpdate& q, int) {
      writer->Put(q, &error);
      w->loaded[q.code] = q;
    });
    if (!read.opened) Fail(read.error);
    w->writer = std::move(writer);
    setenv("QUOTELINK_TABLE", table.c_str(), 1);
    init(nullptr);

    auto lock = w->registry->ReadLock();
    for (int f = 0; f < kCombinationFamilyCount; ++f) {
      w->combinations += w->registry->list(static_cast<CombinationFamily>(f)).size();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Setup().dir, ec);
    });
    return w;
  }();
  return *world;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// All seven strategies, or one alone (to see which scanner bounds the cycle); with `code_filter`, a
// request that watches those underlyings only (selected while the snapshot is read: the walk skips
// the rest of the board).
void BM_ArbitrageCycle(benchmark::State& state, const char* plan_types, const char* code_filter = nullptr) {
  World& w = Setup();
  const std::vector<unsigned char> request_bytes = Request(plan_types, "10", code_filter);
  IPackService* service = &arbi::pack::SharedPackService();
  int rows = 0;
  size_t stored = 0;
  std::vector<int> per_strategy;
  const double cpu_start = ProcessCpuMs();
  for (auto _ : state) {
    UnpackerInterface* request = service->GetUnPacker(request_bytes.data(), static_cast<int>(request_bytes.size()));
    PackerInterface* reply = service->GetPacker(2);
    CStockOptionArbiMonitor monitor(w.registry.get(), &w.quotes);
    if (monitor.arbitrageMonitor(nullptr, request, reply) != 0) state.SkipWithError("request failed");
    reply->EndPack();
    rows = reply->UnPack()->GetRowCount();
    stored = monitor.store().size();
    if (per_strategy.empty()) {
      per_strategy.assign(9, 0);
      for (const auto& head : monitor.store().WalkOrder()) ++per_strategy[head.opportunity->strategy - '0'];
    }
    reply->Release();
    request->Release();
  }
  // CPU of all threads per cycle: the work, whatever the other load on the machine.
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["rows"] = rows;
  state.counters["stored"] = static_cast<double>(stored);
  for (char code : kStrategyCodes) {
    if (per_strategy[code - '0'] > 0) state.counters[std::string("found_") + code] = per_strategy[code - '0'];
  }
  state.counters["combinations"] = static_cast<double>(w.combinations);
  state.counters["debug_on"] = CQZLog::Instance()->Enabled(0) ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_ArbitrageCycle, all, "1,2,3,5,6,7,8")->Unit(benchmark::kMillisecond)->UseRealTime();
// One of the nine underlyings (510050, with adjusted contracts), and two of them.
BENCHMARK_CAPTURE(BM_ArbitrageCycle, all_filter_one, "1,2,3,5,6,7,8", "510050")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ArbitrageCycle, all_filter_two, "1,2,3,5,6,7,8", "510050,159919")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ArbitrageCycle, condor, "3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArbitrageCycle, condor_filter_one, "3", "588000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArbitrageCycle, box, "7")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArbitrageCycle, vertical, "1")->Unit(benchmark::kMillisecond)->UseRealTime();

// Packing the reply of one all-strategy cycle (70 rows with their legs) from the store the cycle
// filled, as the cycle's tail does after the walks; `awake`: with a pool thread kept awake, as the
// cycle keeps one (it makes the rows' stock_detail packs ahead), else on this thread alone.
void BM_PackReply(benchmark::State& state, bool awake) {
  World& w = Setup();
  const std::vector<unsigned char> request_bytes = Request("1,2,3,5,6,7,8");
  IPackService* service = &arbi::pack::SharedPackService();
  CStockOptionArbiMonitor monitor(w.registry.get(), &w.quotes);
  {
    UnpackerInterface* request = service->GetUnPacker(request_bytes.data(), static_cast<int>(request_bytes.size()));
    PackerInterface* reply = service->GetPacker(2);
    if (monitor.arbitrageMonitor(nullptr, request, reply) != 0) state.SkipWithError("request failed");
    reply->Release();
    request->Release();
  }
  bool marked[kStrategyCount];
  std::fill(marked, marked + kStrategyCount, true);
  int rows = 0, bytes = 0;
  std::optional<port::WorkerPool::KeepAwake> keep;
  if (awake) keep.emplace(port::ScanPool(), 1);
  for (auto _ : state) {
    PackerInterface* reply = service->GetPacker(2);
    rows = PackArbitrageReply(monitor.store(), 10, marked, service, reply);
    reply->EndPack();
    bytes = reply->GetPackLen();
    reply->Release();
  }
  state.counters["rows"] = rows;
  state.counters["bytes"] = bytes;
}
BENCHMARK_CAPTURE(BM_PackReply, alone, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PackReply, awake, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void FillSnapshot(World& w, BoardSnapshot& snapshot) {
  for (const ContractIndex* index : {&w.registry->call_index(), &w.registry->put_index()})
    for (const auto& [key, months] : *index)
      for (const auto& [month, strikes] : months)
        for (const auto& [strike, contract] : strikes) snapshot.AddContract(&contract);
  snapshot.Load(w.quotes, 0.02, nullptr, 1, 3);
}

// Reading every contract's and underlying's quote once into a new snapshot over the registry
// generation's layout, as a cycle of a new monitor does.
void BM_SnapshotLoad(benchmark::State& state) {
  World& w = Setup();
  auto lock = w.registry->ReadLock();
  OptionFeeRates fees;
  for (auto _ : state) {
    BoardSnapshot snapshot(BoardLayout::Of(*w.registry));
    snapshot.Load(w.quotes, 0.02, &fees, 1, 3);
    benchmark::DoNotOptimize(snapshot.contract_count());
  }
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMillisecond);

// Reading the quotes again into a prepared snapshot, as a new monitor's cycle does with the spare
// snapshot of the last one.
void BM_SnapshotRefresh(benchmark::State& state) {
  World& w = Setup();
  auto lock = w.registry->ReadLock();
  OptionFeeRates fees;
  BoardSnapshot snapshot(BoardLayout::Of(*w.registry));
  snapshot.Load(w.quotes, 0.02, &fees, 1, 3);
  for (auto _ : state) {
    snapshot.Refresh(w.quotes);
    benchmark::DoNotOptimize(snapshot.hot());
  }
}
BENCHMARK(BM_SnapshotRefresh)->Unit(benchmark::kMillisecond);

// The floor: every combination's leg bid and ask at price type 1 read from the snapshot, one thread.
void BM_LegPriceFloor(benchmark::State& state) {
  World& w = Setup();
  auto lock = w.registry->ReadLock();
  BoardSnapshot snapshot;
  FillSnapshot(w, snapshot);
  for (auto _ : state) {
    double sum = 0.0;
    for (int f = 0; f < kCombinationFamilyCount; ++f) {
      for (const ArbitrageCombination& c : w.registry->list(static_cast<CombinationFamily>(f))) {
        for (int i = 0; i < c.contract_count(); ++i) {
          const BoardSnapshot::Entry* e = snapshot.Find(c.contracts[i]);
          if (e == nullptr || !e->quoted) break;
          sum += e->bid + e->ask;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["combinations"] = static_cast<double>(w.combinations);
  for (int f = 0; f < kCombinationFamilyCount; ++f) {
    const auto family = static_cast<CombinationFamily>(f);
    state.counters[std::string("list_") + StrategyCodeOf(family)] =
        static_cast<double>(w.registry->list(family).size());
  }
}
BENCHMARK(BM_LegPriceFloor)->Unit(benchmark::kMillisecond);

// One scanner on the calling thread over a ready snapshot (no threads, no packing), keeping what a
// request of show_amount 10 keeps.
void BM_ScanOnly(benchmark::State& state, int family) {
  World& w = Setup();
  auto lock = w.registry->ReadLock();
  BoardSnapshot snapshot;
  for (const ContractIndex* index : {&w.registry->call_index(), &w.registry->put_index()})
    for (const auto& [key, months] : *index)
      for (const auto& [month, strikes] : months)
        for (const auto& [strike, contract] : strikes) snapshot.AddContract(&contract);
  MonitorParameters params;
  params.price_type = 1;
  params.amount_type = 3;
  snapshot.Load(w.quotes, 0.02, &params.option_fees, 1, 3);
  std::atomic<bool> stop{false};
  using Scan = int (*)(const CombinationList&, const ScanContext&);
  const Scan scans[] = {ScanVertical, ScanButterfly, ScanCondor, ScanDeviation, ScanParity, ScanBox, ScanRolling};
  const auto& list = w.registry->list(static_cast<CombinationFamily>(family));
  size_t stored = 0, heads = 0;
  for (auto _ : state) {
    OpportunityStore store(10);  // as a request of show_amount 10 keeps it
    ScanContext ctx{params, snapshot, store, stop, CQZLog::Instance(), false};
    scans[family](list, ctx);
    stored = store.size();
    if (heads == 0) heads = store.WalkOrder().size();
  }
  state.counters["combinations"] = static_cast<double>(list.size());
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["heads"] = static_cast<double>(heads);
  if (family == static_cast<int>(CombinationFamily::kCondor)) {
    // What the condor walk skips as whole runs or rests of runs on this board.
    snapshot.LegsOf(StrategyIndexOf('3'), list);
    const LegRuns* runs = snapshot.RunsOf(StrategyIndexOf('3'), list);
    CondorReach reach;
    reach.Prepare(runs, snapshot);
    size_t whole = 0, skipped = 0, cursor = 0;
    for (const LegRuns::Run& run : runs->runs()) whole += reach.MayHoldFrom(run, 0) ? 0 : 1;
    for (size_t i = 0; i < list.size();) {
      const size_t next = reach.ResumeAt(i, cursor);
      skipped += next - i;
      i = next > i ? next : i + 1;
    }
    state.counters["runs"] = static_cast<double>(runs->runs().size());
    state.counters["pairs"] = static_cast<double>(runs->pairs().size());
    state.counters["sequences"] = static_cast<double>(runs->starts().size() - 1);
    state.counters["contracts"] = static_cast<double>(snapshot.contract_count());
    state.counters["runs_skipped"] = static_cast<double>(whole);
    state.counters["skipped"] = static_cast<double>(skipped);
  }
  if (family == static_cast<int>(CombinationFamily::kBox)) {
    // The box runs on this board (the walk's floor takes them best first).
    snapshot.LegsOf(StrategyIndexOf('7'), list);
    const LegRuns* runs = snapshot.RunsOf(StrategyIndexOf('7'), list);
    size_t covered = 0;
    for (const LegRuns::Run& run : runs->runs()) covered += run.end - run.begin;
    state.counters["runs"] = static_cast<double>(runs->runs().size());
    state.counters["pairs"] = static_cast<double>(runs->pairs().size());
    state.counters["in_runs"] = static_cast<double>(covered);
    state.counters["contracts"] = static_cast<double>(snapshot.contract_count());
  }
}
BENCHMARK_CAPTURE(BM_ScanOnly, condor, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, box, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, vertical, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, butterfly, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, deviation, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, parity, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOnly, rolling, 6)->Unit(benchmark::kMillisecond);

// The compact floor: every combination's leg bid and ask read from a flat array of prices by
// precomputed entry numbers (no lookup at all), over all seven lists; on one thread, or split in two
// halves between this thread and a second one. The second thread of the fair floor is started once
// and spins between iterations, so that the floor holds the reading alone, no wake-up of a sleeping
// thread; `on_pool` gives the half to a scan-pool job instead (what a wake-up costs on this machine).
void CompactLegPriceFloor(benchmark::State& state, bool on_pool) {
  const int threads = static_cast<int>(state.range(0));
  World& w = Setup();
  auto lock = w.registry->ReadLock();
  BoardSnapshot snapshot;
  FillSnapshot(w, snapshot);
  struct Prices {
    double bid, ask;
  };
  std::vector<Prices> prices(snapshot.contract_count());
  std::vector<uint32_t> legs;  // 4 per combination, UINT32_MAX past its legs
  for (int f = 0; f < kCombinationFamilyCount; ++f) {
    for (const ArbitrageCombination& c : w.registry->list(static_cast<CombinationFamily>(f))) {
      for (int i = 0; i < 4; ++i) {
        const BoardSnapshot::Entry* e = i < c.contract_count() ? snapshot.Find(c.contracts[i]) : nullptr;
        legs.push_back(e == nullptr ? UINT32_MAX : snapshot.SlotOf(e));
        if (e != nullptr) prices[snapshot.SlotOf(e)] = Prices{e->bid, e->ask};
      }
    }
  }
  auto walk = [&](size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t i = begin; i < end; i += 4) {
      for (size_t k = 0; k < 4 && legs[i + k] != UINT32_MAX; ++k) {
        const Prices& p = prices[legs[i + k]];
        sum += p.bid + p.ask;
      }
    }
    return sum;
  };
  const size_t half = legs.size() / 8 * 4;
  // The spinning partner: walks the second half once per `go` step.
  std::atomic<uint64_t> go{0}, done{0};
  std::atomic<bool> quit{false};
  double other = 0.0;
  std::thread partner;
  if (threads == 2 && !on_pool) {
    partner = std::thread([&] {
      uint64_t seen = 0;
      while (!quit.load(std::memory_order_acquire)) {
        if (go.load(std::memory_order_acquire) == seen) continue;
        ++seen;
        other = walk(half, legs.size());
        done.store(seen, std::memory_order_release);
      }
    });
  }
  uint64_t step = 0;
  for (auto _ : state) {
    if (threads == 1) {
      benchmark::DoNotOptimize(walk(0, legs.size()));
    } else if (on_pool) {
      auto job = port::ScanPool().Submit([&] { other = walk(half, legs.size()); });
      double mine = walk(0, half);
      job->RunIfQueued();
      job->Wait();
      benchmark::DoNotOptimize(mine + other);
    } else {
      go.store(++step, std::memory_order_release);
      double mine = walk(0, half);
      while (done.load(std::memory_order_acquire) != step) {
      }
      benchmark::DoNotOptimize(mine + other);
    }
  }
  quit.store(true, std::memory_order_release);
  if (partner.joinable()) partner.join();
  state.counters["combinations"] = static_cast<double>(legs.size() / 4);
}
void BM_CompactLegPriceFloor(benchmark::State& state) { CompactLegPriceFloor(state, false); }
void BM_CompactLegPriceFloorOnPool(benchmark::State& state) { CompactLegPriceFloor(state, true); }
BENCHMARK(BM_CompactLegPriceFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompactLegPriceFloorOnPool)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cycle of a request served again after a share of the contracts moved (their bids and asks
// shifted by 0.0003 up or down in the quote table itself; the argument is the share in basis points: 10 is 0.1 %,
// 2 of the 2,004 contracts). `kept`: a kept monitor as the scan cache holds one, choosing its walk
// per strategy or a fresh monitor's scan; `kept_planned`: the same, never a fresh monitor's scan
// (against `fresh`, where that stops paying); `kept_affected`: the same, never walking a whole list for the share affected;
// `kept_whole`: the same, walking a whole list whenever anything of it was affected; `fresh`: a new
// monitor's pruned full scan over the same quotes (the cycle of BM_ArbitrageCycle/all), the floor
// the kept cycle is compared with.
enum class KeptMode { kKept, kKeptPlanned, kKeptAffected, kKeptWhole, kFresh };

void BM_KeptCycleAfterMoved(benchmark::State& state, KeptMode mode, const char* plan_types = "1,2,3,5,6,7,8") {
  World& w = Setup();
  std::vector<std::string> codes;
  {
    auto lock = w.registry->ReadLock();
    for (const ContractIndex* index : {&w.registry->call_index(), &w.registry->put_index()})
      for (const auto& [key, months] : *index)
        for (const auto& [month, strikes] : months)
          for (const auto& [strike, contract] : strikes) {
            if (w.loaded.count(contract.stock_code) != 0) codes.push_back(contract.stock_code);
          }
  }
  const size_t moved_per_cycle = std::max<size_t>(1, codes.size() * static_cast<size_t>(state.range(0)) / 10000);
  const std::vector<unsigned char> request_bytes = Request(plan_types);
  IPackService* service = &arbi::pack::SharedPackService();
  auto make_monitor = [&] {
    auto monitor = std::make_unique<CStockOptionArbiMonitor>(w.registry.get(), &w.quotes);
    if (mode != KeptMode::kFresh) monitor->KeepSnapshotAcrossRequests(true);
    // The forced walks are measured as they are: never a fresh scan for them.
    if (mode == KeptMode::kKeptPlanned) monitor->SetFreshScanShare(2.0);
    if (mode == KeptMode::kKeptAffected) monitor->SetWholeWalkShare(2.0), monitor->SetFreshScanShare(2.0);
    if (mode == KeptMode::kKeptWhole) monitor->SetWholeWalkShare(0.0), monitor->SetFreshScanShare(2.0);
    return monitor;
  };
  auto monitor = make_monitor();
  auto cycle = [&] {
    UnpackerInterface* request = service->GetUnPacker(request_bytes.data(), static_cast<int>(request_bytes.size()));
    PackerInterface* reply = service->GetPacker(2);
    if (monitor->arbitrageMonitor(nullptr, request, reply) != 0) state.SkipWithError("request failed");
    reply->EndPack();
    reply->Release();
    request->Release();
  };
  cycle();  // the first scan is a whole one
  const IncrementalScan::Counts start = monitor->incremental_counts();
  std::string error;
  size_t next = 0;
  std::vector<uint32_t> moves(codes.size(), 0);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < moved_per_cycle; ++i) {
      const size_t c = (next++ * 7919) % codes.size();
      quotelink::QuoteUpdate q = w.loaded.at(codes[c]);
      // Up and down by turns from the loaded quote, so that every move of a code is a change.
      const double by = (moves[c]++ % 2 == 0 ? 1 : -1) * 0.0003;
      for (int n = 0; n < 5; ++n) {
        if (q.bid[n] > 0) q.bid[n] = std::max(0.0001, q.bid[n] + by);
        if (q.ask[n] > 0) q.ask[n] += by;
      }
      if (w.writer->Put(q, &error) != 0) state.SkipWithError(error.c_str());
    }
    if (mode == KeptMode::kFresh) monitor = make_monitor();
    state.ResumeTiming();
    cycle();
  }
  const IncrementalScan::Counts end = monitor->incremental_counts();
  const double cycles = static_cast<double>(state.iterations());
  state.counters["moved_contracts"] = static_cast<double>(moved_per_cycle);
  if (mode != KeptMode::kFresh && cycles > 0) {
    // Walks per cycle of the seven strategies: skipped, of the affected combinations, whole.
    state.counters["skipped"] = static_cast<double>(end.skipped - start.skipped) / cycles;
    state.counters["affected"] = static_cast<double>(end.affected - start.affected) / cycles;
    state.counters["whole"] = static_cast<double>(end.whole - start.whole) / cycles;
    state.counters["whole_short"] = static_cast<double>(end.whole_for_shortage - start.whole_for_shortage) / cycles;
    state.counters["whole_share"] = static_cast<double>(end.whole_for_share - start.whole_for_share) / cycles;
    // Cycles scanned as a fresh monitor does, of all cycles.
    state.counters["fresh_cycles"] = static_cast<double>(end.fresh - start.fresh) / cycles;
    // The share of the combinations affected, where the plans counted it to the end.
    const uint64_t listed = end.listed_combinations - start.listed_combinations;
    if (listed > 0) {
      state.counters["affected_share"] =
          static_cast<double>(end.affected_combinations - start.affected_combinations) / static_cast<double>(listed);
    }
  }
  // The table as it was loaded, for the benchmarks that follow.
  for (const std::string& code : codes) w.writer->Put(w.loaded.at(code), &error);
}
void KeptArguments(benchmark::internal::Benchmark* b) {
  for (int basis_points : {10, 100, 200, 300, 600, 1000, 1500, 2500, 5000, 10000}) b->Arg(basis_points);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, kept, KeptMode::kKept)->Apply(KeptArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, fresh, KeptMode::kFresh)->Apply(KeptArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, kept_planned, KeptMode::kKeptPlanned)->Apply(KeptArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, kept_affected, KeptMode::kKeptAffected)->Apply(KeptArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, kept_whole, KeptMode::kKeptWhole)->Apply(KeptArguments);
// Where the walk of the affected combinations stops being the cheaper one, for a family of four
// contracts (condor) and one of two (vertical): its affected_share against the whole walk's time.
void ShareArguments(benchmark::internal::Benchmark* b) {
  for (int basis_points : {300, 600, 1000, 1500, 2000, 3000}) b->Arg(basis_points);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, condor_affected, KeptMode::kKeptAffected, "3")->Apply(ShareArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, condor_whole, KeptMode::kKeptWhole, "3")->Apply(ShareArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, vertical_affected, KeptMode::kKeptAffected, "1")->Apply(ShareArguments);
BENCHMARK_CAPTURE(BM_KeptCycleAfterMoved, vertical_whole, KeptMode::kKeptWhole, "1")->Apply(ShareArguments);

// With ARBITRAGE_BENCH_REPLIES=<dir>: the reply bytes of one cycle for a table of requests (all
// strategies and single ones; price types 0, 1, 3; show amounts; both deposit rules; code filters),
// each at log level Info and at Debug, written to <dir>/reply-<case>-<level>.bin before the
// benchmarks, so that two builds can be compared byte for byte (`cmp`).
void WriteReplies(const char* dir) {
  World& w = Setup();
  IPackService* service = &arbi::pack::SharedPackService();
  struct Case {
    const char* name;
    const char* plan_types;
    const char* price_type;
    const char* show_amount;
    const char* deposit_rule;  // null: absent
    const char* code_filter;   // null: absent
  };
  const Case cases[] = {
      {"all-p1-s1", "1,2,3,5,6,7,8", "1", "1", nullptr, nullptr},
      {"all-p1-s10", "1,2,3,5,6,7,8", "1", "10", nullptr, nullptr},
      {"all-p1-s100000", "1,2,3,5,6,7,8", "1", "100000", nullptr, nullptr},
      {"all-p0-s10", "1,2,3,5,6,7,8", "0", "10", nullptr, nullptr},
      {"all-p3-s10", "1,2,3,5,6,7,8", "3", "10", nullptr, nullptr},
      {"all-p3-s100000", "1,2,3,5,6,7,8", "3", "100000", nullptr, nullptr},
      {"all-p1-s10-rule0", "1,2,3,5,6,7,8", "1", "10", "0", nullptr},
      {"all-p1-s10-rule1", "1,2,3,5,6,7,8", "1", "10", "1", nullptr},
      {"all-p1-s100000-rule1", "1,2,3,5,6,7,8", "1", "100000", "1", nullptr},
      {"all-p1-s10-filter", "1,2,3,5,6,7,8", "1", "10", nullptr, "510050,159919"},
      {"all-p1-s100000-filter", "1,2,3,5,6,7,8", "1", "100000", nullptr, "588000"},
      {"condor-p1-s37", "3", "1", "37", nullptr, nullptr},
      {"vertical-box-p0-s500", "1,7", "0", "500", nullptr, nullptr},
  };
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  for (const Case& c : cases) {
    for (int l : {CQZLog::kInfo, CQZLog::kDebug}) {
      log->SetLevelForTest(l);
      std::vector<arbi::pack::RequestField> fields = {
          {"price_type", 'S', c.price_type},
          {"amount_type", 'S', "3"},
          {"show_amount", 'S', c.show_amount},
          {"invest_plan_type", 'S', c.plan_types},
          {"riskfree_rate", 'D', "0.02"},
          {"opkt_fee_rate", 'S', "1.3|1.3|0.3|0.3"},
          {"stock_fee_rate", 'S', "0.00002|0.001|0.00002|0|0|0,0.00002|0.001|0|0|0|0"}};
      if (c.deposit_rule != nullptr) fields.push_back({"deposit_rule", 'S', c.deposit_rule});
      if (c.code_filter != nullptr) fields.push_back({"code_filter", 'S', c.code_filter});
      const std::vector<unsigned char> bytes = arbi::pack::BuildRequestBytes(fields);
      UnpackerInterface* request = service->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
      PackerInterface* reply = service->GetPacker(2);
      CStockOptionArbiMonitor monitor(w.registry.get(), &w.quotes);
      if (monitor.arbitrageMonitor(nullptr, request, reply) != 0) Fail(std::string("request failed: ") + c.name);
      reply->EndPack();
      const std::string path =
          std::string(dir) + "/reply-" + c.name + (l == CQZLog::kDebug ? "-debug" : "-info") + ".bin";
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) Fail("cannot write " + path);
      std::fwrite(reply->GetPackBuf(), 1, static_cast<size_t>(reply->GetPackLen()), f);
      std::fclose(f);
      reply->Release();
      request->Release();
    }
  }
  log->SetLevelForTest(level);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("ARBITRAGE_BENCH_REPLIES")) WriteReplies(dir);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
