// The scanners' scratch pool: living threads that each scanned once share the scratch objects open
// at the same time instead of keeping one each, and a scratch object is never lent twice at once.
#include "arbitrage/scratch_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Scratch {
  std::vector<double> buffer = std::vector<double>(1024);
  std::atomic<int> users{0};
};

TEST(ScratchPool, LivingThreadsShareTheScratchInsteadOfKeepingOneEach) {
  ScratchPool<Scratch> pool;
  {
    auto a = pool.Take();
    auto b = pool.Take();
    EXPECT_NE(a.get(), b.get());  // two scans at once: two objects
  }
  EXPECT_EQ(pool.idle(), 2u);

  constexpr int kThreads = 40;
  std::mutex turn;
  std::atomic<int> scanned{0};
  std::atomic<bool> release{false};
  std::atomic<int> shared_at_once{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      {
        std::lock_guard<std::mutex> lock(turn);  // scans take turns
        auto lease = pool.Take();
        if (++lease->users != 1) ++shared_at_once;
        --lease->users;
      }
      ++scanned;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (scanned.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pool.idle(), 2u);  // nothing made for the 40 threads, nothing held by them
  release = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared_at_once.load(), 0);

  // Beyond the bound of idle ones, the rest are let go.
  {
    std::vector<std::unique_ptr<ScratchPool<Scratch>::Lease>> leases;
    for (int i = 0; i < 12; ++i) leases.emplace_back(new ScratchPool<Scratch>::Lease(pool.Take()));
  }
  EXPECT_EQ(pool.idle(), 8u);
}

}  // namespace
