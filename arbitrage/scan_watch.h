// ScanWatch: one thread for the process that holds the scanners of every running ArbitrageMonitor
// cycle to their waits, so that the request thread can scan itself instead of waiting. Each cycle's
// scanners are waited for one after the other in the wait order, each at most `wait_ms` from the end
// of the wait before; one that is still running then is told to stop, its overrun line is written, and
// the next wait starts when it has ended. The watch sleeps until the earliest such deadline, kIdleEnd at
// most (no wake-up per job or cycle: a cycle's registration wakes it only when its deadline comes
// before the thread's next look, and its end never does).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>  // std::chrono's clocks (the whole of <chrono> does not build with the plug-in's GBK texts)
#include <vector>

#include "port/mutex.h"
#include "port/worker_pool.h"

class CQZLog;

class ScanWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // One strategy of a cycle: its job (null: it never started), its stop flag, its code, and where
  // the job writes the time it ended (Clock ticks since the epoch, 0 until then; may be null).
  struct Scanner {
    port::WorkerPool::Job* job = nullptr;
    std::atomic<bool>* stop = nullptr;
    char code = 0;
    const std::atomic<Clock::rep>* ended = nullptr;
  };

  // The watch over one cycle's scanners, from construction (their jobs submitted) until destruction
  // (every job ended). The scanners, flags and log must outlive it.
  class Cycle {
   public:
    // `scanners` in wait order; an overrun is written to `log`.
    Cycle(ScanWatch& watch, std::vector<Scanner> scanners, int wait_ms, CQZLog* log);
    ~Cycle();
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;
    // False when the watch could not take the cycle (no thread): the caller then waits for its
    // scanners itself.
    bool watched() const { return watched_; }
    // True once any scanner of the cycle overran its wait (read after every job ended).
    bool overran();

   private:
    friend class ScanWatch;
    ScanWatch& watch_;
    // Read by the watch thread under its lock.
    const std::vector<Scanner> scanners_;
    const Clock::duration wait_;
    CQZLog* const log_;
    bool watched_ = false;
    size_t next_ ARBI_GUARDED_BY(ScanWatch::mutex_) = 0;               // the scanner waited for now
    Clock::time_point wait_start_ ARBI_GUARDED_BY(ScanWatch::mutex_);  // when its wait started
    bool stopping_ ARBI_GUARDED_BY(ScanWatch::mutex_) = false;  // told to stop, not ended yet
    bool overran_ ARBI_GUARDED_BY(ScanWatch::mutex_) = false;
  };

  // The process-wide watch (its thread starts with a cycle and ends after kIdleEnd without one).
  static ScanWatch& Instance();

  // How often its thread has woken up so far (tests: cycles that end in time wake it never).
  uint64_t wakeups_for_test() {
    port::MutexLock lock(mutex_);
    return wakeups_;
  }

  ScanWatch() = default;
  ~ScanWatch();
  ScanWatch(const ScanWatch&) = delete;
  ScanWatch& operator=(const ScanWatch&) = delete;

 private:
  // While a stopped scanner has not ended, the watch looks at it this often.
  static constexpr auto kStoppingPoll = std::chrono::milliseconds(1);
  // With no cycle to watch for this long, the thread ends.
  static constexpr auto kIdleEnd = std::chrono::milliseconds(500);

  // False when no thread could be started.
  bool Add(Cycle* cycle);
  void Remove(Cycle* cycle);
  void ThreadBody();
  // Moves the cycle's wait on as far as it goes now; answers when it must be looked at again.
  Clock::time_point Advance(Cycle& cycle, Clock::time_point now) ARBI_REQUIRES(mutex_);

  // One for every watch (there is one in the process), so that the cycles' state can name it.
  static port::Mutex mutex_;
  port::CondVar wake_;
  std::vector<Cycle*> cycles_ ARBI_GUARDED_BY(mutex_);
  std::vector<port::WorkerPool::Job*> run_stopped_ ARBI_GUARDED_BY(mutex_);  // stopped, maybe still queued
  Clock::time_point planned_wake_ ARBI_GUARDED_BY(mutex_) = Clock::time_point::max();
  uint64_t added_ ARBI_GUARDED_BY(mutex_) = 0;    // cycles added so far
  uint64_t wakeups_ ARBI_GUARDED_BY(mutex_) = 0;  // times the thread looked at its cycles
  bool quit_ ARBI_GUARDED_BY(mutex_) = false;
  bool started_ ARBI_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // started under mutex_; joined by the next start after it ended, or the destructor
};
