// Memory of the plug-in over the full-market board: a demo working directory (arbi-host demo-data)
// whose board and quote table are replaced by make_board's, then
//   plugin_MB   RSS of a fresh process after it loaded and started the plug-in and received the first
//               push of one 9701 subscription (all seven strategies), minus the same process's RSS
//               just before the plug-in was opened (the host's own objects already made);
//   process_MB  that process's RSS at the same moment, and peak_MB its high-water mark;
//   host_only_MB  the RSS before the plug-in was opened (the floor of the same run);
//   once_maxrss_MB  the maximum RSS of `arbi-host once 9701` over the same directory.
// Run as `taskset -c 0,1 build/bin/plugin_memory_bench`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/hostkit.h"
#include "platform/host/plugin_session.h"
#include "platform/host/table_service.h"
#include "plugin/host_interfaces/subscription.h"

extern char** environ;

namespace {

const std::vector<arbi::pack::RequestField> kRequest = {
    {"invest_plan_type", 'S', "1,2,3,5,6,7,8"}, {"price_type", 'S', "1"},         {"amount_type", 'S', "3"},
    {"show_amount", 'S', "30"},                 {"riskfree_rate", 'S', "0.015"}, {"SleepMs", 'S', "500"}};

std::string BinDir() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/'));
}

// Runs `args` with its output to `out_path`; its exit status (-1: not run), and its rusage.
int Run(const std::vector<std::string>& args, const std::string& out_path, rusage* usage = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  int status = 0;
  rusage own{};
  if (wait4(pid, &status, 0, usage != nullptr ? usage : &own) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// The working directory, made once.
std::string WorkDir(std::string* error) {
  static std::string dir;
  static std::string failure;
  if (!dir.empty() || !failure.empty()) {
    *error = failure;
    return dir;
  }
  const std::string bin = BinDir();
  char dir_template[] = "/tmp/plugin_memory_bench.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    failure = "mkdtemp failed";
  } else {
    const std::string work = dir_template;
    // Whatever happens below, the directory goes when the program ends.
    static std::string made;
    made = work;
    std::atexit([] { std::filesystem::remove_all(made); });
    const std::string log = work + "/setup.out";
    if (Run({bin + "/arbi-host", "demo-data", work, "--force"}, log) != 0) {
      failure = "arbi-host demo-data failed (" + log + ")";
    } else if (Run({bin + "/make_board", "--board", work + "/option-board.csv", "--quotes", work + "/quotes.csv"},
                   log) != 0) {
      failure = "make_board failed";
    } else {
      std::filesystem::remove(work + "/quote-table.bin");
      if (Run({bin + "/quote-feed", "load", work + "/quotes.csv", "--table", work + "/quote-table.bin"}, log) != 0) {
        failure = "quote-feed load failed";
      } else {
        dir = work;
      }
    }
  }
  *error = failure;
  return dir;
}

struct Figures {
  long before_kb = -1;
  long after_kb = -1;
  long peak_kb = -1;
};

// In a child: the host, then the plug-in and one 9701 push; the RSS before and after, through a pipe.
Figures MeasureInChild(const std::string& work, const std::string& bin) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f;
    if (chdir(work.c_str()) == 0) {
      hostkit::Host host;
      hostkit::InstallTableService(host, 0.02, bin + "/../lib");
      std::mutex mutex;
      std::condition_variable arrived;
      bool received = false;
      auto context = host.NewCallContext();
      context->SetPublisher([&](const char*, const char*, UnpackerInterface*) {
        std::lock_guard<std::mutex> lock(mutex);
        received = true;
        arrived.notify_all();
        return kPushEndSubscription;
      });
      f.before_kb = StatusKb("VmRSS");
      hostkit::PluginSession session(host);
      if (session.Load(bin + "/../lib/libarbimonitor.so") == 0 && session.Start() == 0) {
        auto request = host.NewRequest(kRequest);
        auto answer = host.NewPacker();
        session.Call(9701, context.get(), request->UnPack(), answer.get());
        std::unique_lock<std::mutex> lock(mutex);
        if (arrived.wait_for(lock, std::chrono::seconds(120), [&] { return received; })) {
          f.after_kb = StatusKb("VmRSS");
          f.peak_kb = StatusKb("VmHWM");
          if (getenv("TMP_SMAPS")) { std::ifstream in("/proc/self/smaps"); std::ofstream out(getenv("TMP_SMAPS")); out << in.rdbuf(); }
        }
      }
      if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(2);
      session.Stop();
    }
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (pid < 0 || read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return f;
}

void BM_PluginMemory(benchmark::State& state) {
  std::string error;
  const std::string work = WorkDir(&error);
  if (work.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string bin = BinDir();
  Figures f;
  for (auto _ : state) f = MeasureInChild(work, bin);
  if (f.after_kb < 0) {
    state.SkipWithError("the plug-in did not start or push");
    return;
  }
  std::vector<std::string> once = {bin + "/arbi-host", "once", "9701", "--workdir", work};
  for (const auto& field : kRequest) once.push_back(field.name + "=" + field.value);
  rusage usage{};
  const int once_rc = Run(once, work + "/once.out", &usage);
  state.counters["plugin_MB"] = static_cast<double>(f.after_kb - f.before_kb) / 1024.0;
  state.counters["process_MB"] = static_cast<double>(f.after_kb) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(f.peak_kb) / 1024.0;
  state.counters["host_only_MB"] = static_cast<double>(f.before_kb) / 1024.0;
  state.counters["once_maxrss_MB"] = once_rc == 0 ? static_cast<double>(usage.ru_maxrss) / 1024.0 : -1.0;
}
BENCHMARK(BM_PluginMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
