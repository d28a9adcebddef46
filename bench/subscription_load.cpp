// Load check of the subscription machinery: N subscriptions of 2802 open at once on one host,
// served by the real libmsgkit.so and the plug-in's YieldCal push service for a few seconds, then
// ended together. Reports pushes per subscription, the largest gap between two pushes of one
// subscription, open and close times and the threads left behind.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/push_service_providers.h"
#include "port/clock.h"
#include "port/library.h"

namespace {

// Counts the threads of this process by listing /proc/self/task, where Linux keeps one directory
// per thread; entries starting with a dot are skipped. Answers 0 when the directory cannot be
// opened.
int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// libmsgkit.so beside the benchmark's bin/ (../lib) unless ARBI_LIB_DIR says otherwise.
void DefaultLibDir() {
  if (std::getenv("ARBI_LIB_DIR") != nullptr) return;
  char path[4096] = {};
  // readlink adds no terminating zero, so the string below is built from the returned length. On
  // failure the variable stays unset.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  std::string dir(path, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  setenv("ARBI_LIB_DIR", (dir + "/../lib").c_str(), 0);
}

// Tallies of one subscription, atomic because pushes can arrive while the benchmark thread is
// opening, sleeping or closing.
struct Counter {
  std::atomic<int> pushes{0};
  std::atomic<int> bad{0};
  std::atomic<int64_t> last_ms{0};
  std::atomic<int64_t> max_gap_ms{0};
};

// Dividing the frequency first gives ticks per millisecond: at 10,000,000 ticks a second, a
// counter of 25,000,000 reads as 2500 ms.
int64_t NowMs() { return port::PerformanceCounter() / (port::PerformanceFrequency() / 1000); }

void BM_Subscriptions2802(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  // Must come before LoadLibrary, so that the directory is set when the library is looked up.
  DefaultLibDir();
  void* library = port::LoadLibrary("msgkit.dll");
  auto new_broker = reinterpret_cast<NewBrokerFn>(port::GetProcAddress(library, "NewBroker"));
  auto new_container = reinterpret_cast<NewPushServiceContainerFn>(port::GetProcAddress(library, "NewPushServiceContainer"));
  auto proxy = reinterpret_cast<BizFunctionProxyFn>(port::GetProcAddress(library, "BizFunctionProxy"));
  if (library == nullptr || !new_broker || !new_container || !proxy) {
    state.SkipWithError("libmsgkit.so not found (set ARBI_LIB_DIR)");
    return;
  }
  for (auto _ : state) {
    hostkit::Host host;
    host.log().SetCapacity(0);
    hostkit::ScopedBindings bindings(host);
    vqx::IBroker* broker = new_broker(0);
    // This reference and the container's are given back by the two Release calls after
    // UnsubscribeAll.
    broker->AddRef();
    vqx::IPushServiceContainer* container = new_container(broker);
    container->AddRef();
    RegisterPushServiceProviders(container);
    broker->SetServiceContainer(container);

    // The baseline is taken after the broker and providers are set up, so threads started by that
    // set-up do not count as subscription threads.
    const int threads_before = ThreadCount();
    // Each publisher keeps a raw pointer to its Counter. Holding counters by unique_ptr keeps
    // those addresses fixed while the vector grows, and declaring them before the contexts
    // destroys them after the contexts.
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<hostkit::HostCallContext>> contexts;
    for (int i = 0; i < count; ++i) {
      counters.push_back(std::make_unique<Counter>());
      contexts.push_back(host.NewCallContext());
      Counter* counter = counters.back().get();
      contexts.back()->SetPublisher([counter](const char*, const char*, UnpackerInterface* reply) {
        const int64_t now = NowMs();
        const int64_t last = counter->last_ms.exchange(now);
        // A last_ms of 0 means no push yet, so the first push records no gap. Pushes at 1000, 1500
        // and 2100 ms leave a maximum of 600.
        if (last != 0) counter->max_gap_ms.store(std::max(counter->max_gap_ms.load(), now - last));
        // Only a non-null reply whose error_no is -1 escapes the bad count; bad replies still
        // count as pushes.
        if (reply == nullptr || reply->GetInt("error_no") != -1) ++counter->bad;
        ++counter->pushes;
        return 0;
      });
    }
    // The 500 here must match the divisor in cycles_expected below.
    auto request = host.NewRequest({{"SleepMs", 'I', "500"}});

    int refused = 0;
    const int64_t open_start = NowMs();
    for (int i = 0; i < count; ++i) {
      auto answer = host.NewPacker();
      // A refused subscription does not stop the loop; its counter stays at zero pushes and so
      // pulls pushes_min down to 0.
      refused += proxy(contexts[i].get(), 2802, request->UnPack(), answer.get(), broker) != 0;
    }
    const int64_t open_ms = NowMs() - open_start;
    const int threads_open = ThreadCount();

    std::this_thread::sleep_for(std::chrono::seconds(seconds));

    const int64_t close_start = NowMs();
    // Subscriptions end before the references are released and the counters are read, while
    // contexts and counters still exist.
    const int ended = broker->UnsubscribeAll();
    const int64_t close_ms = NowMs() - close_start;
    broker->Release();
    container->Release();
    const int threads_after = ThreadCount();

    int min_pushes = INT_MAX, max_pushes = 0, bad = 0;
    int64_t max_gap = 0;
    for (auto& c : counters) {
      min_pushes = std::min(min_pushes, c->pushes.load());
      max_pushes = std::max(max_pushes, c->pushes.load());
      max_gap = std::max(max_gap, c->max_gap_ms.load());
      bad += c->bad.load();
    }
    state.counters["subscriptions"] = count;
    state.counters["refused"] = refused;
    state.counters["ended"] = ended;
    state.counters["pushes_min"] = min_pushes;
    state.counters["pushes_max"] = max_pushes;
    // With the registered 10 seconds this is 10 * 1000 / 500 = 20 pushes per subscription.
    state.counters["cycles_expected"] = seconds * 1000 / 500;
    state.counters["max_gap_ms"] = static_cast<double>(max_gap);
    state.counters["bad_replies"] = bad;
    state.counters["open_ms"] = static_cast<double>(open_ms);
    state.counters["close_ms"] = static_cast<double>(close_ms);
    state.counters["loop_threads"] = threads_open - threads_before;
    state.counters["threads_left"] = threads_after - threads_before;
  }
}

// Arguments are the subscription count and the seconds to hold them open. Real time is used
// because the run mostly sleeps, which CPU time would miss.
BENCHMARK(BM_Subscriptions2802)->Args({200, 10})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
