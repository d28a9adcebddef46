#include "arbitrage/scan_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "port/worker_pool.h"
#include "testing/process_threads.h"

namespace {

using testing_support::ProcessThreads;
using testing_support::ThreadsBackTo;

// One cycle of one scanner that runs until it is stopped (`endless`) or ends at once; answers
// whether the watch found it overran.
bool RunCycle(ScanWatch& watch, port::WorkerPool& pool, bool endless, int wait_ms = 30) {
  std::atomic<bool> stop{false};
  port::WorkerPool::JobPtr job = pool.Submit([&] {
    while (endless && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_NE(job, nullptr);
  ScanWatch::Cycle cycle(watch, {ScanWatch::Scanner{job.get(), &stop, '1', nullptr}}, wait_ms, nullptr);
  EXPECT_TRUE(cycle.watched());
  job->Wait();
  return cycle.overran();
}

TEST(ScanWatch, StopsAnOverrunAndItsThreadEndsWhenNoCycleIsLeftThenComesBack) {
  // A sanitizer's runtime starts a thread of its own with the first thread made: one is made first.
  std::thread([] {}).join();
  port::WorkerPool pool(1);
  pool.Start();
  ScanWatch watch;
  const int idle = ProcessThreads();
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(RunCycle(watch, pool, true)) << round;   // stopped at its wait
    EXPECT_FALSE(RunCycle(watch, pool, false)) << round;
    // No thread of the watch stays once nothing is watched; the next cycle starts one again.
    EXPECT_TRUE(ThreadsBackTo(idle)) << round << ": " << ProcessThreads() << " threads, " << idle << " before";
  }
}

// A cycle whose scanners end well within their wait neither starts nor ends with a wake-up of the
// watch's thread (each would take a CPU from the scanners for a moment): a burst of such cycles wakes
// it no more than its own sleeps of at most half a second do.
TEST(ScanWatch, CyclesThatEndInTimeDoNotWakeItsThread) {
  port::WorkerPool pool(1);
  pool.Start();
  ScanWatch watch;
  EXPECT_FALSE(RunCycle(watch, pool, false, 10000));  // its thread starts
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and goes to sleep
  const uint64_t before = watch.wakeups_for_test();
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(RunCycle(watch, pool, false, 10000));
  EXPECT_LE(watch.wakeups_for_test() - before, 3u);
}

}  // namespace
