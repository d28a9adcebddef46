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
bool RunCycle(ScanWatch& watch, port::WorkerPool& pool, bool endless) {
  std::atomic<bool> stop{false};
  port::WorkerPool::JobPtr job = pool.Submit([&] {
    while (endless && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_NE(job, nullptr);
  ScanWatch::Cycle cycle(watch, {ScanWatch::Scanner{job.get(), &stop, '1', nullptr}}, 30, nullptr);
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

}  // namespace
