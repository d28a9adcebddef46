#include "runtime/quote_change_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/quote_source.h"
#include "testing/process_threads.h"

namespace {

using testing_support::ProcessThreads;
using testing_support::ThreadsBackTo;

class CountingSource final : public QuoteSource {
 public:
  bool ReadQuote(const char*, const char*, QuoteSnapshot*) override { return false; }
  uint64_t ChangeCounter() override { return counter.load(); }
  std::atomic<uint64_t> counter{1};
};

TEST(QuoteChangeWatcher, WakesOnAChangeAndItsThreadEndsWhenNobodyWaits) {
  CountingSource source;
  {
    QuoteChangeWatcher watcher(source);
    // A sanitizer's runtime starts a thread of its own with the first thread made: one is made first.
    std::thread([] {}).join();
    const int before = ProcessThreads();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const uint64_t seen = watcher.Epoch();
      std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++source.counter;
      });
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(watcher.WaitForChange(seen, 5000, [] { return false; }));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
      writer.join();
      EXPECT_FALSE(watcher.WaitForChange(watcher.Epoch(), 30, [] { return false; }));
      // The watcher's thread does not outlive its waiters; the next waiter starts another.
      EXPECT_TRUE(ThreadsBackTo(before)) << ProcessThreads() << " threads, " << before << " before";
    }
  }
}

}  // namespace
