/*
 * Tests the lock wrappers by watching them from a second thread. A helper probes whether a mutex
 * is free elsewhere, and the scoped lock and timed wait cases use it to check who holds the lock
 * after each step. The notify and reader/writer cases start a thread of their own and check the
 * flag it sets.
 */
#include "port/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// True when another thread can take `mutex` right now (it is not held).
bool FreeElsewhere(port::Mutex& mutex) {
  // The probe runs on its own thread because the caller may hold the mutex itself. A successful
  // TryLock is undone at once, so the mutex is left as found.
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.TryLock()) return false;
           mutex.Unlock();
           return true;
         }).get();
}

TEST(PortMutexLock, UnlockAndLockInsideTheScopeReleaseOnceAtTheEnd) {
  port::Mutex mutex;
  {
    port::MutexLock lock(mutex);
    EXPECT_FALSE(FreeElsewhere(mutex));
    lock.Unlock();
    EXPECT_TRUE(FreeElsewhere(mutex));
    lock.Lock();
    EXPECT_FALSE(FreeElsewhere(mutex));
  }
  EXPECT_TRUE(FreeElsewhere(mutex));
  {
    port::MutexLock lock(mutex);
    lock.Unlock();  // left unlocked: the destructor must not unlock again
  }
  EXPECT_TRUE(FreeElsewhere(mutex));
}

TEST(PortMutexLock, AdoptsALockTakenByTryLock) {
  port::Mutex mutex;
  ASSERT_TRUE(mutex.TryLock());
  {
    // The mutex is already held, so this takes over only the duty to release it.
    port::MutexLock lock(mutex, std::adopt_lock);
    EXPECT_FALSE(FreeElsewhere(mutex));
  }
  EXPECT_TRUE(FreeElsewhere(mutex));
}

TEST(PortCondVar, TimedWaitsReportTheTimeoutAndReturnHoldingTheLock) {
  port::Mutex mutex;
  port::CondVar cv;
  port::MutexLock lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  // Spurious wake-ups may return true early; the loop runs out the deadline.
  const auto deadline = start + 30ms;
  while (cv.WaitUntil(mutex, deadline)) {
  }
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  EXPECT_FALSE(FreeElsewhere(mutex));
  // The timeout is relative, so each early wake-up starts a new 1 ms wait.
  while (cv.WaitFor(mutex, 1ms)) {
  }
  EXPECT_FALSE(FreeElsewhere(mutex));
}

TEST(PortCondVar, ANotifyWakesAWaiterThatSeesTheChange) {
  for (const bool all : {false, true}) {
    port::Mutex mutex;
    port::CondVar cv;
    bool ready = false;
    std::thread setter([&] {
      std::this_thread::sleep_for(10ms);
      port::MutexLock lock(mutex);
      ready = true;
      if (all) {
        cv.NotifyAll();
      } else {
        cv.NotifyOne();
      }
    });
    {
      port::MutexLock lock(mutex);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // Checking the flag first covers a setter that notified before this thread began waiting.
      // The 10 s bound turns a lost notify into a failure instead of a hang.
      while (!ready && cv.WaitUntil(mutex, deadline)) {
      }
      EXPECT_TRUE(ready) << (all ? "NotifyAll" : "NotifyOne");
    }
    setter.join();
  }
}

TEST(PortSharedMutex, ReadersShareAndAWriterWaitsForThem) {
  port::SharedMutex mutex;
  std::atomic<bool> written{false};
  std::thread writer;
  {
    port::ReaderLock first(mutex);
    // A second reader gets in while the first holds the lock.
    EXPECT_TRUE(std::async(std::launch::async, [&mutex] {
                  port::ReaderLock second(mutex);
                  return true;
                }).get());
    writer = std::thread([&] {
      port::WriterLock lock(mutex);
      written = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(written.load());
  }
  // Joined only after the reader's scope has ended: the writer cannot finish while that lock is
  // held.
  writer.join();
  EXPECT_TRUE(written.load());
}

}  // namespace
