// The worker pool: jobs run on threads that outlive them, a throwing job ends only itself, and a
// waiter can take over or drop a job that no thread has started.
#include "port/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, ThreadsSurviveJobsThatThrow) {
  port::WorkerPool pool(2);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  for (int round = 0; round < 20; ++round) {
    auto failing = pool.Submit([] { throw std::runtime_error("scanner failed"); });
    auto failing_other = pool.Submit([] { throw 42; });
    auto fine = pool.Submit([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
    });
    ASSERT_NE(failing, nullptr);
    failing->Wait();
    failing_other->Wait();
    fine->Wait();
    EXPECT_TRUE(failing->error() != nullptr);
    EXPECT_TRUE(failing_other->error() != nullptr);
    EXPECT_TRUE(fine->error() == nullptr);
  }
  // Sixty jobs, forty of them throwing, on the same two threads.
  EXPECT_EQ(pool.thread_count(), 2);
  EXPECT_LE(ids.size(), 2u);
  EXPECT_FALSE(ids.count(std::this_thread::get_id()));
}

TEST(WorkerPool, WaiterRunsOrDropsAJobNoThreadHasTaken) {
  port::WorkerPool pool(1);
  std::atomic<bool> release{false};
  auto blocker = pool.Submit([&] {
    while (!release.load()) std::this_thread::yield();
  });
  std::thread::id ran_on;
  auto queued = pool.Submit([&] { ran_on = std::this_thread::get_id(); });
  auto dropped_ran = std::make_shared<std::atomic<bool>>(false);
  auto dropped = pool.Submit([dropped_ran] { dropped_ran->store(true); });
  EXPECT_FALSE(queued->WaitFor(20));  // the only thread is busy
  ASSERT_TRUE(queued->RunIfQueued());
  EXPECT_TRUE(queued->done());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(queued->RunIfQueued());  // runs once only
  ASSERT_TRUE(dropped->CancelIfQueued());
  EXPECT_TRUE(dropped->done());
  EXPECT_TRUE(dropped->cancelled());
  release = true;
  blocker->Wait();
  EXPECT_FALSE(blocker->RunIfQueued());
  EXPECT_FALSE(blocker->CancelIfQueued());
  // The pool's thread skips what a waiter took or dropped.
  pool.Submit([] {})->Wait();
  EXPECT_FALSE(dropped_ran->load());
}

TEST(WorkerPool, DestructionRunsWhatIsQueuedAndJoins) {
  std::atomic<int> ran{0};
  port::WorkerPool::JobPtr last;
  {
    port::WorkerPool pool(1);
    for (int i = 0; i < 50; ++i) last = pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
  EXPECT_TRUE(last->done());
}

// Workers kept awake take every job of bursts submitted from several threads (the polling ones as
// well as the sleeping ones), and a pool whose workers are polling still stops and joins.
TEST(WorkerPool, KeptAwakeWorkersRunEveryJobAndStopWithThePool) {
  std::atomic<int> ran{0};
  {
    port::WorkerPool pool(3);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
      submitters.emplace_back([&, t] {
        for (int round = 0; round < 100; ++round) {
          // Some bursts with workers kept awake (asking for more than the pool has), some without.
          std::optional<port::WorkerPool::KeepAwake> awake;
          if ((round + t) % 3 != 0) awake.emplace(pool, 1 + round % 5);
          std::vector<port::WorkerPool::JobPtr> jobs;
          for (int j = 0; j < 4; ++j) jobs.push_back(pool.Submit([&] { ++ran; }));
          for (auto& job : jobs) job->Wait();
        }
      });
    }
    for (std::thread& t : submitters) t.join();
    EXPECT_EQ(ran.load(), 3 * 100 * 4);
    EXPECT_EQ(pool.thread_count(), 3);
    // The last request has just ended: workers may still be polling when the pool goes.
    port::WorkerPool::KeepAwake awake(pool, 3);
    pool.Submit([&] { ++ran; })->Wait();
  }
  EXPECT_EQ(ran.load(), 3 * 100 * 4 + 1);
}

// One worker and jobs handed over one at a time, the next submitted the moment the last is done:
// each lands while the worker is between its job and its sleep, and none may be left queued.
TEST(WorkerPool, AJobSubmittedAsTheWorkerGoesIdleStillRuns) {
  port::WorkerPool pool(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20000; ++i) {
    std::optional<port::WorkerPool::KeepAwake> awake;
    if (i % 2 == 0) awake.emplace(pool, 1);
    pool.Submit([&] { ++ran; })->Wait();
  }
  EXPECT_EQ(ran.load(), 20000);
}

}  // namespace

namespace {

TEST(WorkerPool, StartMakesEveryThreadBeforeTheFirstJobAndNoneAfter) {
  port::WorkerPool pool(3);
  EXPECT_EQ(pool.thread_count(), 0);
  EXPECT_EQ(pool.Start(), 3);
  EXPECT_EQ(pool.Start(), 3);
  for (int i = 0; i < 10; ++i) pool.Submit([] {})->Wait();
  EXPECT_EQ(pool.thread_count(), 3);
}

}  // namespace

namespace {

// A job queued without a wake-up is left to threads already awake: a sleeping pool does not take it
// (the submitter runs it), a worker kept awake does.
TEST(WorkerPool, AJobQueuedWithoutAWakeUpIsTakenOnlyByAThreadAwake) {
  port::WorkerPool pool(1);
  ASSERT_EQ(pool.Start(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * port::WorkerPool::kKeepAwakeMs));  // asleep now
  std::thread::id ran_on;
  auto left = pool.Submit([&] { ran_on = std::this_thread::get_id(); }, false);
  ASSERT_NE(left, nullptr);
  EXPECT_FALSE(left->WaitFor(50));
  ASSERT_TRUE(left->RunIfQueued());
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Kept awake (polling, or woken again once it gave up polling), the worker takes every one.
  for (int round = 0; round < 200; ++round) {
    port::WorkerPool::KeepAwake awake(pool, 1);
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3 * port::WorkerPool::kKeepAwakeMs));
    auto taken = pool.Submit([&] { ran_on = std::this_thread::get_id(); }, false);
    taken->Wait();  // no waiter runs it
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
}

}  // namespace
