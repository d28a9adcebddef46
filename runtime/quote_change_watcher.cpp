#include "runtime/quote_change_watcher.h"

#include <thread>

#include "runtime/quote_source.h"

QuoteChangeWatcher& QuoteChangeWatcher::Instance() {
  static QuoteChangeWatcher watcher;
  return watcher;
}

QuoteChangeWatcher::~QuoteChangeWatcher() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  has_waiters_.notify_all();
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

uint64_t QuoteChangeWatcher::Epoch() { return CurrentQuoteSource()->ChangeCounter(); }

void QuoteChangeWatcher::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

bool QuoteChangeWatcher::WaitForChange(uint64_t seen, int64_t timeout_ms, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!watching_ && !stopping_) {
    // A watcher that ended has given the lock back for the last time: only its return is left.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread([this] { Watch(); });
      watching_ = true;
    } catch (...) {
      // No watcher thread: the wait is a plain sleep to the time-out.
    }
  }
  ++waiters_;
  has_waiters_.notify_all();
  const bool changed = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                         [&] { return Epoch() != seen || stopping_ || stop(); });
  --waiters_;
  return changed && Epoch() != seen;
}

void QuoteChangeWatcher::WaitFor(int64_t timeout_ms, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                    [&] { return stopping_ || stop(); });
}

void QuoteChangeWatcher::Watch() {
  uint64_t last = 0;
  bool baseline = true;  // a waiter may have looked before this thread did: wake it once to look again
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (waiters_ == 0) {
      // Nobody waits: linger a little for the next waiter, then end (the next one starts another).
      const auto waiter_came = [this] { return waiters_ > 0 || stopping_; };
      if (!has_waiters_.wait_for(lock, std::chrono::milliseconds(kIdleMs), waiter_came)) break;
      baseline = true;
      continue;
    }
    if (!baseline) {
      lock.unlock();
      // A quarter of a millisecond: a change is seen 0.125 ms after it on average, for about 4,000
      // wake-ups a second while someone waits.
      std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
      lock.lock();
      if (waiters_ == 0 || stopping_) continue;
    }
    // Read under the lock, and only while someone waits: once the last waiter has left, the source
    // is not touched again (a test's source may be gone by then).
    const uint64_t now = CurrentQuoteSource()->ChangeCounter();
    if (baseline || now != last) {
      last = now;
      baseline = false;
      changed_.notify_all();
    }
  }
  watching_ = false;
}
