// 9701 with push_mode=change: a quote change wakes the subscription, a changed result is pushed at
// once, an unchanged one is not pushed again before SleepMs, cycles keep min_interval_ms apart;
// without push_mode nothing changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/push_service_test_doubles.h"
#include "plugin/push_services.h"
#include "port/clock.h"
#include "runtime/quote_change_watcher.h"
#include "runtime/quote_source.h"

namespace {

using namespace testing_doubles;

// Quotes that only count changes.
class CountingQuotes final : public QuoteSource {
 public:
  bool ReadQuote(const char*, const char*, QuoteSnapshot*) override { return false; }
  uint64_t ChangeCounter() override { return counter.load(); }
  std::atomic<uint64_t> counter{1};
};

struct Fixture {
  explicit Fixture(std::vector<FakeField> fields)
      : request(OneRow(fields), false), context(&publisher), subscriber("S-1", "9701", &request, &context) {}
  ~Fixture() { StopLoop(); }

  // Runs the service's loop with a handler whose result version is `version`.
  void Start() {
    service = new ArbitragePushService(
        [this](ICallContext*, UnpackerInterface*, PackerInterface* reply, ArbitrageSubscription*, uint64_t* v) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            cycle_ticks.push_back(port::TickCountMs());
          }
          *v = version.load();
          reply->BeginPack();
          reply->AddField("v", 'I', 255, 4);
          reply->AddInt(static_cast<int>(*v));
          return 0;
        },
        watcher);
    service->AddRef();
    service->Bind(&publisher, &subscriber);
    thread = std::thread([this] { service->RunLoop(); });
  }
  void StopLoop() {
    if (service == nullptr) return;
    service->Stop();
    thread.join();
    service->Release();
    service = nullptr;
  }
  size_t cycles() {
    std::lock_guard<std::mutex> lock(mutex);
    return cycle_ticks.size();
  }
  // Waits up to `ms` for at least `n` cycles.
  bool WaitCycles(size_t n, int ms) {
    for (int i = 0; i < ms && cycles() < n; ++i) port::SleepMs(1);
    return cycles() >= n;
  }

  FakeUnpacker request;
  RecordingPublisher publisher;
  FakeCallContext context;
  FakeSubscriber subscriber;
  CountingQuotes quotes;
  QuoteChangeWatcher watcher{quotes};
  std::atomic<uint64_t> version{1};
  ArbitragePushService* service = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::vector<uint32_t> cycle_ticks;
};

TEST(PushOnChange, AChangedResultIsPushedAtOnceAnUnchangedOneIsNot) {
  Fixture f({{"SleepMs", 'I', "60000"}, {"push_mode", 'S', "change"}, {"min_interval_ms", 'I', "0"}});
  f.Start();
  ASSERT_TRUE(f.publisher.WaitFor(1));
  // A quote change whose result is the same: computed again, not pushed.
  f.quotes.counter++;
  ASSERT_TRUE(f.WaitCycles(2, 5000));
  // A quote change with a new result: pushed long before SleepMs.
  f.version = 2;
  f.quotes.counter++;
  const bool second = f.publisher.WaitFor(2);
  ASSERT_TRUE(second) << f.cycles() << " cycles, " << f.publisher.pushes().size() << " pushes";
  f.StopLoop();
  auto pushes = f.publisher.pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_GE(f.cycles(), 3u);
}

TEST(PushOnChange, WithoutPushModeAQuoteChangeWakesNothing) {
  Fixture f({{"SleepMs", 'I', "60000"}, {"min_interval_ms", 'I', "0"}});
  f.Start();
  ASSERT_TRUE(f.publisher.WaitFor(1));
  for (int i = 0; i < 5; ++i) {
    f.version++;
    f.quotes.counter++;
    port::SleepMs(20);
  }
  f.StopLoop();  // Stop ends the SleepMs wait
  EXPECT_EQ(f.cycles(), 1u);
  EXPECT_EQ(f.publisher.pushes().size(), 1u);
}

TEST(PushOnChange, CyclesKeepMinIntervalApartAndSleepMsStillPushes) {
  Fixture f({{"SleepMs", 'I', "500"}, {"push_mode", 'S', "change"}, {"min_interval_ms", 'I', "200"}});
  f.Start();
  ASSERT_TRUE(f.publisher.WaitFor(1));
  // Changes every few milliseconds: cycles come no closer than 200 ms.
  for (int i = 0; i < 150; ++i) {
    f.version++;
    f.quotes.counter++;
    port::SleepMs(4);
  }
  // Then nothing changes: the unchanged result is still pushed every SleepMs.
  const size_t pushed = f.publisher.pushes().size();
  ASSERT_TRUE(f.publisher.WaitFor(pushed + 1));
  f.StopLoop();
  std::lock_guard<std::mutex> lock(f.mutex);
  ASSERT_GE(f.cycle_ticks.size(), 2u);
  // The service starts its interval when a cycle begins, a moment before the handler records it, so
  // two records may stand a few milliseconds closer than 200 on a busy machine; a missing limit would
  // put them about 4 ms apart.
  for (size_t i = 1; i < f.cycle_ticks.size(); ++i) EXPECT_GE(f.cycle_ticks[i] - f.cycle_ticks[i - 1], 190u) << i;
}

}  // namespace
