// Quote-table write -> 9701 push with push_mode=change, in one process: the full-market board of
// make_board, quotes in a real quote table read through libquotelink.so, one subscription served by
// the real libmsgkit.so and the plug-in's push service (SleepMs 5000, min_interval_ms 0). Each of
// 1,000 writes toggles a planted mispricing (the highest call strike of one month priced far above
// the lower strikes, or back), so every write changes the reply. Reports p50, p99 and max of the
// time from the write to the push that follows it; and as the floor of the same run, the time of one
// 9701 cycle over the same board (what a push after a change must at least compute).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arbitrage/scan_cache.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/board_reply_loader.h"
#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "platform/pack/pack_service.h"
#include "platform/pack/request_builder.h"
#include "platform/quotelink/quote_table.h"
#include "platform/quotelink/quotes_csv.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "runtime/host_services.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/plugin_context.h"
#include "plugin/push_service_providers.h"
#include "port/clock.h"
#include "port/library.h"
#include "runtime/quote_change_watcher.h"
#include "runtime/quote_source.h"

// Both benchmarks share one lazily built world: a generated board packed into the registry's
// reply, a quote table filled from the generated CSV, and a quote source that reads that table
// through the linked library. The latency benchmark subscribes once, then alternates between
// writing a quote and waiting for its publisher callback, which hands over push times under a
// mutex. The floor benchmark runs the monitor directly on the same registry and quotes. Setup must
// finish before either touches the library or the registry, since it creates the table and calls
// init.
extern "C" const void* getRealHq(int market, const char* code);
extern "C" uint64_t getChangeCounter();
extern "C" int init(void* root);

namespace {

class TableQuotes final : public QuoteSource {
 public:
  // Only the first character of market selects the market. A missing record returns false and
  // leaves out untouched.
  bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) override {
    const void* record = getRealHq(market[0], code);
    if (record == nullptr) return false;
    DecodeQuoteSnapshot(record, out);
    return true;
  }
  uint64_t ChangeCounter() override { return getChangeCounter(); }
};

// Ends the whole process, for failures where there is no benchmark state to skip. std::exit still
// runs the atexit cleanup if Setup got far enough to register it.
void Fail(const std::string& what) {
  std::fprintf(stderr, "push_latency_bench: %s\n", what.c_str());
  std::exit(1);
}

// The product is formed in double because counter times 1e9 could overflow 64 bits. At 10 MHz, a
// count of 25,000,000 gives 2,500,000,000 ns.
int64_t NowNs() {
  return static_cast<int64_t>(static_cast<double>(port::PerformanceCounter()) * 1e9 /
                              static_cast<double>(port::PerformanceFrequency()));
}

// A value already in the environment wins. Otherwise the path comes from the executable:
// /x/build/bin/bench gives /x/build/bin/../lib. It must run before the library is loaded.
void DefaultLibDir() {
  if (std::getenv("ARBI_LIB_DIR") != nullptr) return;
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  std::string dir(path, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  setenv("ARBI_LIB_DIR", (dir + "/../lib").c_str(), 0);
}

struct World {
  std::filesystem::path dir;
  std::unique_ptr<CArbitrageCombiInfo> registry;
  std::unique_ptr<quotelink::QuoteTableWriter> writer;
  // The quotes as first loaded, keyed by market character and code, so a benchmark can restore a
  // record it has overwritten.
  std::map<std::pair<int, std::string>, quotelink::QuoteUpdate> quotes;
  TableQuotes source;
};

// The static initializer runs once, so whichever benchmark comes first pays for the build. The
// world is never deleted, which keeps its directory path valid for the exit handler.
World& Setup() {
  static World* world = [] {
    auto* w = new World;
    w->dir = std::filesystem::temp_directory_path() / ("push_latency_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(w->dir);
    const std::string board = (w->dir / "option-board.csv").string();
    const std::string quotes = (w->dir / "quotes.csv").string();
    const std::string command = std::string(MAKE_BOARD_PATH) + " --board " + board + " --quotes " + quotes;
    if (std::system(command.c_str()) != 0) Fail("make_board failed");
    ProcessHostServices().pack_service = &arbi::pack::SharedPackService();
    vantix::BoardReadResult rows = vantix::ReadBoard(board, "");
    if (!rows.ok) Fail(rows.error);
    PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
    vantix::PackBoard(packer, rows.rows);
    const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
    // The bytes belong to the packer, so they are copied out before Release.
    board_reply::g_reply.assign(data, data + packer->GetPackLen());
    packer->Release();
    w->registry = std::make_unique<CArbitrageCombiInfo>(std::make_unique<board_reply::Loader>());
    if (w->registry->init() != 0) Fail("registry init failed");
    const std::string table = (w->dir / "quote-table.bin").string();
    std::string error;
    w->writer = quotelink::QuoteTableWriter::Open(table, 65536, &error);
    if (!w->writer) Fail(error);
    auto read = quotelink::ReadQuotesCsv(quotes, [&](const quotelink::QuoteUpdate& q, int) {
      w->writer->Put(q, &error);
      w->quotes[{q.market, q.code}] = q;
    });
    if (!read.opened) Fail(read.error);
    // Set before init, so that the table's path is in place when the library starts.
    setenv("QUOTELINK_TABLE", table.c_str(), 1);
    init(nullptr);
    // atexit takes a plain function pointer, so the lambda cannot capture w and reaches the
    // directory through Setup, which by then just returns the finished world.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Setup().dir, ec);
    });
    return w;
  }();
  return *world;
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. An empty set
// gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Rounds to the nearest rank: for 1,000 samples, p 0.99 gives 0.99 * 999 + 0.5 = 989.51, so
  // index 989.
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

void BM_QuoteWriteToPush(benchmark::State& state) {
  const int changes = static_cast<int>(state.range(0));
  World& w = Setup();
  DefaultLibDir();
  void* library = port::LoadLibrary("msgkit.dll");
  auto new_broker = reinterpret_cast<NewBrokerFn>(port::GetProcAddress(library, "NewBroker"));
  auto new_container = reinterpret_cast<NewPushServiceContainerFn>(port::GetProcAddress(library, "NewPushServiceContainer"));
  auto proxy = reinterpret_cast<BizFunctionProxyFn>(port::GetProcAddress(library, "BizFunctionProxy"));
  if (library == nullptr || !new_broker || !new_container || !proxy) {
    state.SkipWithError("libmsgkit.so not found (set ARBI_LIB_DIR)");
    return;
  }
  // The planted mispricing: the highest call strike of the first month of the first underlying.
  const OptionContract* target = nullptr;
  {
    auto lock = w.registry->ReadLock();
    const auto& months = w.registry->call_index().begin()->second;
    target = &months.begin()->second.rbegin()->second;
  }
  // The map key is the character's code, so market "1" looks up 49. at() throws if the board's
  // contract has no quote.
  const quotelink::QuoteUpdate normal = w.quotes.at({target->market_no[0], target->stock_code});
  quotelink::QuoteUpdate planted = normal;
  for (int i = 0; i < 5; ++i) {
    // An ask of 0.05 becomes a bid of 2.0 and an ask of 2.001 on all five levels, so the planted
    // book stays uncrossed.
    planted.bid[i] = normal.ask[0] * 20 + 1.0;
    planted.ask[i] = planted.bid[i] + 0.001;
  }

  // The push services serve over this world's registry and quotes.
  ScanCache scans(*w.registry, w.source);
  QuoteChangeWatcher watcher(w.source);
  // Holds bare pointers; the objects behind them are declared outside the loop and so outlive each
  // iteration's services.
  PluginContext plugin;
  plugin.registry = w.registry.get();
  plugin.quotes = &w.source;
  plugin.scans = &scans;
  plugin.quote_changes = &watcher;
  std::vector<double> latencies_ms;
  int lost = 0;
  for (auto _ : state) {
    hostkit::Host host;
    host.log().SetCapacity(0);
    hostkit::ScopedBindings bindings(host);
    vqx::IBroker* broker = new_broker(0);
    broker->AddRef();
    vqx::IPushServiceContainer* container = new_container(broker);
    container->AddRef();
    RegisterPushServiceProviders(container, plugin);
    broker->SetServiceContainer(container);

    std::mutex mutex;
    std::condition_variable pushed;
    int pushes = 0;
    int64_t last_push_ns = 0;
    auto context = host.NewCallContext();
    // Runs on the pushing side. The time is taken before the lock, so waiting for the mutex does
    // not count as latency.
    context->SetPublisher([&](const char*, const char*, UnpackerInterface*) {
      const int64_t now = NowNs();
      std::lock_guard<std::mutex> lock(mutex);
      last_push_ns = now;
      ++pushes;
      pushed.notify_all();
      return 0;
    });
    auto request = host.NewRequest({{"price_type", 'S', "1"},
                                    {"amount_type", 'S', "3"},
                                    {"show_amount", 'S', "10"},
                                    {"invest_plan_type", 'S', "1,2,3,5,6,7,8"},
                                    {"riskfree_rate", 'D', "0.02"},
                                    {"opkt_fee_rate", 'S', "1.3|1.3|0.3|0.3"},
                                    {"SleepMs", 'I', "5000"},
                                    {"push_mode", 'S', "change"},
                                    {"min_interval_ms", 'I', "0"}});
    auto answer = host.NewPacker();
    if (proxy(context.get(), 9701, request->UnPack(), answer.get(), broker) != 0) {
      state.SkipWithError("subscription refused");
      break;
    }
    // n is a total since the subscription, not an increment. The predicate is tested before
    // sleeping, so a push that came before the call is not missed.
    auto wait_pushes = [&](int n, int64_t timeout_ms) {
      std::unique_lock<std::mutex> lock(mutex);
      return pushed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pushes >= n; });
    };
    // The subscription's initial push must be consumed here, or it would be taken for the answer
    // to the first write.
    if (!wait_pushes(1, 10000)) Fail("no first push");
    std::string error;
    for (int i = 0; i < changes; ++i) {
      int before;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Read before the write: a fast push counted in here already would leave the wait below
        // expecting one more.
        before = pushes;
      }
      // Taken before Put, so the cost of the write itself is part of the latency.
      const int64_t written = NowNs();
      // Even steps plant and odd steps restore, so consecutive writes always differ.
      w.writer->Put(i % 2 == 0 ? planted : normal, &error);
      // A change without a push within 2 s counts as lost and adds no sample, so the percentiles
      // cover answered writes only.
      if (!wait_pushes(before + 1, 2000)) {
        ++lost;
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        latencies_ms.push_back(static_cast<double>(last_push_ns - written) / 1e6);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Ends the subscription while the mutex, condition variable and counters that the publisher
    // captured by reference still exist.
    broker->UnsubscribeAll();
    broker->Release();
    container->Release();
  }
  std::string error;
  // The world is shared, so the original quote goes back whatever step the loop ended on.
  w.writer->Put(normal, &error);
  state.counters["changes"] = changes;
  state.counters["lost"] = lost;
  state.counters["p50_ms"] = Percentile(latencies_ms, 0.50);
  state.counters["p99_ms"] = Percentile(latencies_ms, 0.99);
  state.counters["max_ms"] = latencies_ms.empty() ? 0.0 : *std::max_element(latencies_ms.begin(), latencies_ms.end());
}

// One iteration holds the whole series of 1,000 writes, so the latencies are in the counters and
// the reported time is that of the full run.
BENCHMARK(BM_QuoteWriteToPush)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the same run: one cycle of the same request computed afresh (monitor, scan, pack),
// which a push after a change cannot avoid without incremental scans.
void BM_OneCycleFloor(benchmark::State& state) {
  World& w = Setup();
  IPackService* service = &arbi::pack::SharedPackService();
  // The same business fields as the subscription above, without its three push settings, so both
  // compute the same reply.
  auto bytes = arbi::pack::BuildRequestBytes({{"price_type", 'S', "1"},
                                              {"amount_type", 'S', "3"},
                                              {"show_amount", 'S', "10"},
                                              {"invest_plan_type", 'S', "1,2,3,5,6,7,8"},
                                              {"riskfree_rate", 'D', "0.02"},
                                              {"opkt_fee_rate", 'S', "1.3|1.3|0.3|0.3"}});
  for (auto _ : state) {
    UnpackerInterface* request = service->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* reply = service->GetPacker(2);
    // A new monitor each time, given no ScanCache, so nothing is handed over from the previous
    // iteration.
    CStockOptionArbiMonitor monitor(w.registry.get(), &w.source);
    monitor.arbitrageMonitor(nullptr, request, reply);
    // Finishing the reply is part of the timed cycle.
    reply->EndPack();
    reply->Release();
    request->Release();
  }
}
BENCHMARK(BM_OneCycleFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
