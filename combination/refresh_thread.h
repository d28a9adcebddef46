// The registry's start and its refresh thread: one first load, then a rebuild every cycle inside
// the two windows of the trading day (09:14:01-09:19:59 and 12:59:01-13:04:59 local time).
// The thread sleeps on a condition variable, so stopping it never waits out a whole cycle.
#pragma once

#include <condition_variable>
#include <functional>
#include <thread>

#include "port/mutex.h"

class CArbitrageCombiInfo;
class CQZLog;

// True when the local time `hhmmss` (e.g. 91405 for 09:14:05) lies in a refresh window.
bool InRefreshWindow(int hhmmss);

// The process's local time as HHMMSS.
int LocalHhmmss();

// One refresh thread. While `running()` is true: read the clock, rebuild inside a window, sleep
// `period`. Stop() ends it early; the destructor stops it.
class RefreshThread {
 public:
  struct Options {
    std::function<bool()> running;     // tested before the first cycle and after every sleep
    std::function<int()> clock;        // HHMMSS now
    std::function<void()> rebuild;     // called inside a window; must not throw
    std::chrono::milliseconds period{5000};
    CQZLog* log = nullptr;             // where a failed rebuild is written
  };

  explicit RefreshThread(Options options);
  ~RefreshThread();
  RefreshThread(const RefreshThread&) = delete;
  RefreshThread& operator=(const RefreshThread&) = delete;

  // Starts the thread. 0, or -1 when it cannot be created.
  int Start();
  // Wakes the thread, which ends at once, and joins it. Safe to call more than once, from any
  // thread but the refresh thread itself.
  void Stop();
  // Wakes a sleeping thread for its next test of `running()`.
  void Wake();

 private:
  void Run();

  const Options options_;
  port::Mutex mutex_;
  std::condition_variable_any wake_;
  bool stop_ ARBI_GUARDED_BY(mutex_) = false;
  bool woken_ ARBI_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// Test hook: the clock and cycle that the next initStkoptArbiMonitor gives its thread.
void SetRefreshClockForTest(std::function<int()> clock, std::chrono::milliseconds period);

// First load of `registry` (init: vantix.dll, first rebuild) and start of its refresh thread,
// which replaces any earlier one. 0 started, -1 failed (logged to `log`, as the thread's failures
// are). Called by OnStart with the plug-in context's registry and log.
int initStkoptArbiMonitor(CArbitrageCombiInfo& registry, CQZLog* log);

// Clears the refresh flag of `registry` (and of the registry the refresh thread rebuilds), wakes
// the thread and returns once it has ended (at once when none runs). Called by OnStop.
void StopStkoptArbiMonitor(CArbitrageCombiInfo& registry);
