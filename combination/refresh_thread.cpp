/*
 * Keeps a registry fresh from one background thread. initStkoptArbiMonitor loads the registry,
 * ends any earlier thread and starts a new one; StopStkoptArbiMonitor clears the refresh flags and
 * joins it. Each pass of the thread rebuilds if the clock is inside a window, then sleeps until
 * the period ends, Wake or Stop. The process-wide state has its own mutex, released before a
 * thread is joined.
 */
#include "combination/refresh_thread.h"

#include <exception>
#include <memory>

#include "combination/arbitrage_combi_info.h"
#include "port/clock.h"
#include "runtime/qz_log.h"

namespace {

struct ProcessRefresh {
  port::Mutex mutex;
  std::function<int()> clock ARBI_GUARDED_BY(mutex) = &LocalHhmmss;
  std::chrono::milliseconds period ARBI_GUARDED_BY(mutex){5000};
  CArbitrageCombiInfo* registry ARBI_GUARDED_BY(mutex) = nullptr;  // the registry the thread rebuilds
  std::unique_ptr<RefreshThread> thread ARBI_GUARDED_BY(mutex);
};

ProcessRefresh& Process() {
  // The registry is created first so that it outlives the thread that rebuilds it at exit.
  CArbitrageCombiInfo::Instance();
  static ProcessRefresh state;
  return state;
}

}  // namespace

// Takes LocalHhmmss values, so 9:14:01 is 91401. The first window excludes both bounds, the second
// includes them.
bool InRefreshWindow(int c) { return (91400 < c && c < 92000) || (125901 <= c && c <= 130499); }

int LocalHhmmss() {
  const std::tm now = port::LocalTimeNow();
  return now.tm_hour * 10000 + now.tm_min * 100 + now.tm_sec;
}

RefreshThread::RefreshThread(Options options) : options_(std::move(options)) {}

RefreshThread::~RefreshThread() { Stop(); }

int RefreshThread::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

void RefreshThread::Stop() {
  {
    port::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, so a Stop called from within the rebuild only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RefreshThread::Wake() {
  {
    port::MutexLock lock(mutex_);
    // The flag outlasts the notification: a Wake during a rebuild makes the next wait end at once.
    woken_ = true;
  }
  wake_.notify_all();
}

void RefreshThread::Run() {
  while (options_.running()) {
    {
      port::MutexLock lock(mutex_);
      // The lock ends with this block, so Stop and Wake need not wait for a rebuild to set their
      // flags.
      if (stop_) return;
    }
    // An exception leaving the thread function would terminate the process; here it is logged and
    // the next pass tries again.
    try {
      if (InRefreshWindow(options_.clock())) options_.rebuild();
    } catch (const std::exception& e) {
      qzWriteError(options_.log, "[RefreshThread::Run]%s", e.what());
    } catch (...) {
      qzWriteError(options_.log, "[RefreshThread::Run]unknown exception");
    }
    port::MutexLock lock(mutex_);
    // The loop of wait_for with a predicate, written out so that the analysis sees the lock held.
    const auto deadline = std::chrono::steady_clock::now() + options_.period;
    while (!stop_ && !woken_) {
      if (wake_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
    }
    woken_ = false;
    if (stop_) return;
  }
}

void SetRefreshClockForTest(std::function<int()> clock, std::chrono::milliseconds period) {
  ProcessRefresh& p = Process();
  port::MutexLock lock(p.mutex);
  p.clock = std::move(clock);
  p.period = period;
}

int initStkoptArbiMonitor(CArbitrageCombiInfo& registry, CQZLog* log) {
  qzWriteDebug(log, "[initStkoptArbiMonitor]开始初始化套利组合信息!");
  if (registry.init() != 0) {
    qzWriteError(log, "[initStkoptArbiMonitor]套利组合信息初始化失败。");
    return -1;
  }
  ProcessRefresh& p = Process();
  std::unique_ptr<RefreshThread> previous;
  {
    port::MutexLock lock(p.mutex);
    previous = std::move(p.thread);
  }
  previous.reset();  // an earlier thread ends before its replacement starts
  port::MutexLock lock(p.mutex);
  RefreshThread::Options options;
  // The lambdas hold the registry by reference, so it must outlive the thread.
  options.running = [&registry] { return registry.refresh_flag(); };
  // Clock and period are copied here; a later SetRefreshClockForTest affects only the next thread
  // started.
  options.clock = p.clock;
  options.rebuild = [&registry] { registry.Rebuild(); };
  options.period = p.period;
  options.log = log;
  int started = -1;
  try {
    auto thread = std::make_unique<RefreshThread>(std::move(options));
    started = thread->Start();
    if (started == 0) {
      p.thread = std::move(thread);
      p.registry = &registry;
    }
  } catch (const std::exception&) {
    started = -1;
  }
  if (started != 0) {
    qzWriteError(log, "[initStkoptArbiMonitor]创建套利组合更新线程失败。");
    return -1;
  }
  return 0;
}

void StopStkoptArbiMonitor(CArbitrageCombiInfo& registry) {
  ProcessRefresh& p = Process();
  std::unique_ptr<RefreshThread> thread;
  {
    port::MutexLock lock(p.mutex);
    registry.clear_refresh_flag();
    // The running thread may serve a different registry from the one passed in, so both flags are
    // cleared.
    if (p.registry != nullptr) p.registry->clear_refresh_flag();
    thread = std::move(p.thread);
    p.registry = nullptr;
  }
  if (thread != nullptr) thread->Stop();
}
