#include "runtime/quote_change_watcher.h"

#include <thread>

#include "runtime/quote_source.h"

QuoteChangeWatcher::~QuoteChangeWatcher() {
  std::thread thread;
  {
    port::MutexLock lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  has_waiters_.NotifyAll();
  changed_.NotifyAll();
  if (thread.joinable()) thread.join();
}

uint64_t QuoteChangeWatcher::Epoch() { return source_.ChangeCounter(); }

void QuoteChangeWatcher::Wake() {
  { port::MutexLock lock(mutex_); }
  changed_.NotifyAll();
}

bool QuoteChangeWatcher::WaitForChange(uint64_t seen, int64_t timeout_ms, const std::function<bool()>& stop) {
  port::MutexLock lock(mutex_);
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
  has_waiters_.NotifyAll();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (Epoch() == seen && !stopping_ && !stop() && changed_.WaitUntil(mutex_, deadline)) {
  }
  const bool changed = Epoch() != seen || stopping_ || stop();
  --waiters_;
  return changed && Epoch() != seen;
}

void QuoteChangeWatcher::WaitFor(int64_t timeout_ms, const std::function<bool()>& stop) {
  port::MutexLock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (!stopping_ && !stop() && changed_.WaitUntil(mutex_, deadline)) {
  }
}

void QuoteChangeWatcher::Watch() {
  uint64_t last = 0;
  bool baseline = true;  // a waiter may have looked before this thread did: wake it once to look again
  port::MutexLock lock(mutex_);
  while (!stopping_) {
    if (waiters_ == 0) {
      // Nobody waits: linger a little for the next waiter, then end (the next one starts another).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleMs);
      while (waiters_ == 0 && !stopping_ && has_waiters_.WaitUntil(mutex_, deadline)) {
      }
      if (waiters_ == 0 && !stopping_) break;
      baseline = true;
      continue;
    }
    if (!baseline) {
      lock.Unlock();
      // A quarter of a millisecond: a change is seen 0.125 ms after it on average, for about 4,000
      // wake-ups a second while someone waits.
      std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
      lock.Lock();
      if (waiters_ == 0 || stopping_) continue;
    }
    // Read under the lock, and only while someone waits: once the last waiter has left, the source
    // is not touched again (a test's source may be gone by then).
    const uint64_t now = source_.ChangeCounter();
    if (baseline || now != last) {
      last = now;
      baseline = false;
      changed_.NotifyAll();
    }
  }
  watching_ = false;
}
