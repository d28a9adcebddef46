// Cost of the log writer: a Debug line dropped by the threshold, and a line written to a host
// log service that only counts what it receives.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/host_services.h"
#include "runtime/qz_log.h"

namespace {

// Stands in for the host process so that the log writer can be timed without real output.
// Constructing it publishes the host and its context through ProcessHostServices, and a query for
// the log service by name then yields the member that counts writes. Each benchmark sets up the
// host first, then a log with its own threshold, and then times one log call per iteration.
class CountingHost : public IKnown {
 public:
  CountingHost() {
    ProcessHostServices().root = this;
    ProcessHostServices().process_context = &context_;
  }
  int QueryInterface(const char* name, IKnown** out) override {
    *out = std::strcmp(name, kLogServiceName) == 0 ? &service_ : nullptr;
    return *out != nullptr ? 0 : -1;
  }
  // The count is constant because the host's lifetime does not depend on references; the same
  // holds for the service and context, which are its members.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  std::atomic<long> written{0};

 private:
  struct Message : ILogMessage {
    void SetText(const char* t) override { benchmark::DoNotOptimize(t); }
    void SetContextValue(int) override {}
    // Unlike the host objects, a message comes from new for each NewMessage call, so the first
    // Release frees it and the pointer is dead afterwards.
    int Release() override {
      delete this;
      return 0;
    }
  };
  struct Service : ILogService {
    explicit Service(CountingHost* h) : host(h) {}
    int QueryInterface(const char*, IKnown**) override { return -1; }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    ILogMessage* NewMessage() override { return new Message(); }
    int Write(int, int, ILogMessage*) override {
      // Several threads may write at once; the increment must be atomic but orders no other data,
      // so relaxed is enough.
      host->written.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    CountingHost* host;
  };
  struct Context : IProcessContext {
    int QueryInterface(const char*, IKnown**) override { return -1; }
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    int GetIdentifier() override { return 1; }
  };
  Service service_{this};
  Context context_;
};

CountingHost& Host() {
  // Never deleted, so the pointers published by the constructor stay valid until the process ends.
  static CountingHost* host = new CountingHost();
  return *host;
}

// One writer per threshold, shared by all benchmark threads.
CQZLog* MakeLog(const char* level) {
  const auto path = std::filesystem::temp_directory_path() / (std::string("log_bench_") + level + ".xml");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // CreateForTest gets its path.
  std::ofstream(path) << "<if-config><log><loglevel>" << level << "</loglevel></log></if-config>";
  return CQZLog::CreateForTest(path.string(), nullptr).release();
}

void BM_DroppedDebugLine(benchmark::State& state) {
  Host();
  // Static initialization runs once even when several threads arrive together; the others wait for
  // it.
  static CQZLog* log = MakeLog("3");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qzWriteDebug(log, "[Bench::Dropped]contract %s price %.4f count %d", "10004567",
                                          1.2345, ++i));
  }
}
// Runs with 1, 2 and 4 threads.
BENCHMARK(BM_DroppedDebugLine)->ThreadRange(1, 4);

void BM_WrittenErrorLine(benchmark::State& state) {
  Host();
  static CQZLog* log = MakeLog("0");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qzWriteError(log, "[Bench::Written]contract %s price %.4f count %d", "10004567",
                                          1.2345, ++i));
  }
}
BENCHMARK(BM_WrittenErrorLine)->ThreadRange(1, 4);

}  // namespace

BENCHMARK_MAIN();
