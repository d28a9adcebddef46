// QuoteChangeWatcher: turns the quote source's change counter into a wake-up. While anyone waits,
// one thread of its own reads the counter every kPollUs microseconds (an O(1) read of the quote
// table) and wakes the waiters when it moved; it ends when nobody has waited for a while. A waiter
// compares the counter with the value it saw itself, so a change made before the thread looked is
// not lost. A source that cannot tell (counter 0) never wakes anyone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "port/mutex.h"

class QuoteSource;

class QuoteChangeWatcher {
 public:
  static constexpr int kIdleMs = 500;  // without a waiter for this long the thread ends
  static constexpr int kPollUs = 250;  // how often the thread reads the counter while someone waits

  // A watcher over `source` (not owned; it outlives the watcher's waiters). Its thread starts with
  // the first waiter.
  explicit QuoteChangeWatcher(QuoteSource& source) : source_(source) {}
  // Ends the thread.
  ~QuoteChangeWatcher();
  QuoteChangeWatcher(const QuoteChangeWatcher&) = delete;
  QuoteChangeWatcher& operator=(const QuoteChangeWatcher&) = delete;

  // The quote source's change counter now (0: it cannot tell). Any thread.
  uint64_t Epoch();

  // Waits until the epoch differs from `seen` (true), `timeout_ms` passed or `stop()` answers true
  // (false). `stop` is asked whenever the waiter wakes, Wake() included. Any thread.
  bool WaitForChange(uint64_t seen, int64_t timeout_ms, const std::function<bool()>& stop);
  // Waits `timeout_ms` unless `stop()` turns true (asked at every wake-up).
  void WaitFor(int64_t timeout_ms, const std::function<bool()>& stop);

  // Wakes every waiter so that it asks its stop condition again.
  void Wake();

 private:
  void Watch();

  QuoteSource& source_;
  port::Mutex mutex_;
  port::CondVar changed_;
  port::CondVar has_waiters_;
  int waiters_ ARBI_GUARDED_BY(mutex_) = 0;
  bool stopping_ ARBI_GUARDED_BY(mutex_) = false;
  bool watching_ ARBI_GUARDED_BY(mutex_) = false;  // the thread has not yet decided to end
  std::thread thread_ ARBI_GUARDED_BY(mutex_);
};
