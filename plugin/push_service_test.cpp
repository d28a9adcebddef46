/*
 * Tests the push loop, the frame of a cycle, the concrete services and their registration against
 * test doubles. Most tests bind a service to a Subscription, call RunLoop on the test's own thread
 * and call Stop from the test sleeper, which runs after each cycle; this makes the number of
 * pushes exact without real waiting. Tests of waking and of parallel cycles run the loop on a
 * second thread instead and join it before they check results. The service keeps plain pointers to
 * the publisher and subscriber, so the Subscription must outlive the loop.
 */
#include "plugin/push_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "arbitrage/scan_cache.h"
#include "combination/arbitrage_combi_info.h"
#include "plugin/plugin_context.h"
#include "plugin/push_service_providers.h"
#include "plugin/push_services.h"
#include "runtime/quote_change_watcher.h"
#include "runtime/quote_source.h"
#include "testing/push_service_test_doubles.h"

namespace {

using namespace testing_doubles;

// Quotes that cannot tell a change: a watcher over them never wakes anyone.
class NoQuotes final : public QuoteSource {
 public:
  bool ReadQuote(const char*, const char*, QuoteSnapshot*) override { return false; }
};

// Owns one push service with one reference, as msgkit would.
template <class Service>
struct Held {
  template <class... Args>
  explicit Held(Args&&... args) : service(new Service(std::forward<Args>(args)...)) {
    // The count starts at 0, so this makes it 1 and the Release in the destructor destroys the
    // service. A loop on another thread must have returned by then.
    service->AddRef();
  }
  ~Held() { service->Release(); }
  Service* operator->() { return service; }
  Service* service;
};

// The doubles behind one subscription. Member order matters: the publisher is built before the
// context that receives its address, and the subscriber comes last because it receives the
// addresses of the request and the context. Declare it before the service that is bound to it, so
// that it is destroyed later.
struct Subscription {
  explicit Subscription(FakeTable request_table, const char* topic = "2802")
      : request(std::move(request_table), false), context(&publisher), subscriber("S-1", topic, &request, &context) {}
  FakeUnpacker request;
  RecordingPublisher publisher;
  FakeCallContext context;
  FakeSubscriber subscriber;
};

TEST(PushService, SleepMsBelow500BecomesTheFloorAndLargerValuesAreKept) {
  struct Case {
    std::optional<std::string> sleep_ms;
    int expected;
  };
  // 499 and 500 stand on either side of the floor: 499 is raised to 500, while 500 passes the
  // "less than" test unchanged. With no SleepMs field the expected wait is the floor as well.
  const std::vector<Case> cases = {{std::nullopt, 500}, {"0", 500}, {"-20", 500}, {"499", 500}, {"500", 500},
                                   {"1500", 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sleep_ms.value_or("absent"));
    std::vector<FakeField> fields = {{"operator_no", 'S', "7"}};
    if (c.sleep_ms) fields.push_back({"SleepMs", 'I', *c.sleep_ms});
    Subscription sub(OneRow(fields));
    Held<YieldCalPushService> service;
    service->Bind(&sub.publisher, &sub.subscriber);
    std::vector<int> sleeps;
    service->SetSleeperForTesting([&](int ms) {
      sleeps.push_back(ms);
      // Stop clears running_ inside the third call, so the loop's next check fails: three cycles,
      // three waits with the same value and three pushes.
      if (sleeps.size() == 3) service->Stop();
    });
    EXPECT_EQ(service->RunLoop(), 0);
    EXPECT_EQ(sleeps, std::vector<int>(3, c.expected));
    EXPECT_EQ(sub.publisher.pushes().size(), 3u);
  }
}

TEST(PushService, StopDuringTheSleepEndsTheLoopWithoutAnotherCycle) {
  Subscription sub(OneRow({{"SleepMs", 'I', "800"}}));
  Held<YieldCalPushService> service;
  service->Bind(&sub.publisher, &sub.subscriber);
  int sleeps = 0;
  service->SetSleeperForTesting([&](int) {
    ++sleeps;
    service->Stop();  // arrives while the loop sleeps after its first cycle
  });
  service->RunLoop();
  // The loop checks running_ again once the sleeper returns, so a single Stop leaves one wait and
  // one push.
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(sub.publisher.pushes().size(), 1u);
}

TEST(PushService, StopWakesTheRealSleepAndNoCycleFollows) {
  // A sleep this long would outlast the test; Stop must cut it short.
  Subscription sub(OneRow({{"SleepMs", 'I', "600000"}}));
  Held<YieldCalPushService> service;
  service->Bind(&sub.publisher, &sub.subscriber);
  std::thread loop([&] { service->RunLoop(); });
  // Waits for the first push, so that Stop comes after a cycle has been served. Stop may still
  // arrive just before the sleep begins; the sleep checks running_ under the mutex that Stop holds
  // while clearing it, so the wake is not lost.
  ASSERT_TRUE(sub.publisher.WaitFor(1));
  service->Stop();
  loop.join();
  EXPECT_EQ(sub.publisher.pushes().size(), 1u);
  EXPECT_FALSE(service->running());
}

TEST(PushService, StopBeforeTheLoopStartsRunsNoCycle) {
  Subscription sub(OneRow({{"SleepMs", 'I', "500"}}));
  Held<YieldCalPushService> service;
  service->Bind(&sub.publisher, &sub.subscriber);
  // running_ is true from construction and RunLoop does not set it again, so this early Stop still
  // holds when the loop starts and the first check fails.
  service->Stop();
  service->RunLoop();
  EXPECT_TRUE(sub.publisher.pushes().empty());
}

TEST(YieldCalPushService, EveryPushIsTheFixedErrorReplyWhateverTheRequest) {
  Subscription sub(OneRow({{"SleepMs", 'I', "500"}, {"operator_no", 'S', "7"}, {"strategy", 'S', "1,2,3"}}));
  Held<YieldCalPushService> service;
  service->Bind(&sub.publisher, &sub.subscriber);
  int cycles = 0;
  service->SetSleeperForTesting([&](int) {
    if (++cycles == 4) service->Stop();
  });
  service->RunLoop();
  auto pushes = sub.publisher.pushes();
  ASSERT_EQ(pushes.size(), 4u);
  for (const Push& push : pushes) {
    EXPECT_EQ(push.topic, "2802");
    EXPECT_EQ(push.subscriber_id, "S-1");
    ASSERT_EQ(push.reply.first().columns.size(), 2u);
    ASSERT_EQ(push.reply.first().rows.size(), 1u);
    EXPECT_EQ(push.reply.Cell(0, "error_no"), "-1");
    EXPECT_EQ(push.reply.Cell(0, "error_info"), "收益计算服务还没实现...敬请期待!");
  }
  // ServeReply asks the pack service for a new packer in each cycle and releases it after the
  // push, so four cycles make four packers.
  EXPECT_EQ(sub.context.packs.packers_made.load(), 4);
}

TEST(PushServices, HandlersGetTheirArgumentsAndAThrowingHandlerStillPushesItsErrorReply) {
  Subscription sub(OneRow({{"operator_no", 'S', "7"}}), "2804");
  int calls = 0;
  Held<CustomMonitorPushService> service([&](UnpackerInterface* request, ICallContext* context, PackerInterface* reply) {
    EXPECT_EQ(context, &sub.context);
    EXPECT_STREQ(request->GetStr("operator_no"), "7");
    // The first call throws before it adds a field. ServeReply catches the exception, lets the
    // service's failure function fill the reply and still pushes it, and the loop goes on to the
    // second cycle.
    if (++calls == 1) throw std::runtime_error("boom");
    reply->AddField("plan", 'S', 255, 4);
    reply->AddStr("ok");
    return 0;
  });
  service->Bind(&sub.publisher, &sub.subscriber);
  service->SetSleeperForTesting([&](int) {
    // Counts handler calls, including the one that threw, because the increment comes before the
    // throw. The loop therefore ends after the failed cycle and one good cycle.
    if (calls == 2) service->Stop();
  });
  service->RunLoop();
  auto pushes = sub.publisher.pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].reply.Cell(0, "error_code"), "-1000");
  EXPECT_EQ(pushes[1].reply.Cell(0, "plan"), "ok");
}

// The push goes out under the service's own function number, whatever the subscriber's topic says.
TEST(PushServices, EachServicePushesUnderItsFunctionNumber) {
  // Runs one cycle and frees the service: AddRef raises the new object's count from 0 to 1, and
  // Release at the end destroys it. The cast is needed because the sleeper setter belongs to
  // PushService, not to the msgkit interface.
  auto one_cycle = [](vqx::IPushService* service, Subscription& sub) {
    service->AddRef();
    service->Bind(&sub.publisher, &sub.subscriber);
    static_cast<PushService*>(service)->SetSleeperForTesting([service](int) { service->Stop(); });
    service->RunLoop();
    service->Release();
  };
  struct Case {
    const char* topic;
    std::function<vqx::IPushService*()> make;
  };
  NoQuotes quotes;
  QuoteChangeWatcher watcher(quotes);
  // These handlers add no fields; the test looks only at where the reply goes, not at what it
  // holds.
  auto arbitrage = [](ICallContext*, UnpackerInterface*, PackerInterface*, ArbitrageSubscription*) { return 0; };
  auto close = [](UnpackerInterface*, PackerInterface*) { return 0; };
  auto custom = [](UnpackerInterface*, ICallContext*, PackerInterface*) { return 0; };
  const std::vector<Case> cases = {
      {"9701", [&] { return new ArbitragePushService(arbitrage, watcher); }},
      {"2803", [&] { return new CloseMonitorPushService(close); }},
      {"2804", [&] { return new CustomMonitorPushService(custom); }},
      {"2802", [] { return new YieldCalPushService(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    // This topic equals none of the function numbers, so a service that passed on its subscriber's
    // topic would fail the check.
    Subscription sub(OneRow({{"SleepMs", 'I', "500"}}), "subscription-topic");
    one_cycle(c.make(), sub);
    auto pushes = sub.publisher.pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].topic, c.topic);
    EXPECT_EQ(pushes[0].subscriber_id, "S-1");
  }
}

// The 2803 and 2804 services compute over the context they were made with: one without a database
// session answers each function's database error reply, never an empty answer.
TEST(PushServices, CloseAndCustomMonitorsComputeOverTheirContext) {
  NoQuotes quotes;
  PluginContext plugin;
  plugin.quotes = &quotes;  // no database session, no log
  struct Case {
    const char* topic;
    std::function<vqx::IPushService*()> make;
    std::vector<FakeField> fields;
    const char* code_column;
    const char* text_column;
    const char* code;
    const char* text;
  };
  // The two functions report errors differently, so each case names its own columns: 2803 answers
  // in error_no and error_info with a prefix before the cause, 2804 in error_code and error_msg
  // with the cause alone.
  const std::vector<Case> cases = {
      {"2803", [&] { return new CloseMonitorPushService(plugin); },
       {{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"SleepMs", 'I', "500"}}, "error_no", "error_info",
       "-1001", "数据库查询失败:no database session"},
      {"2804", [&] { return new CustomMonitorPushService(plugin); },
       {{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"}, {"SleepMs", 'I', "500"}},
       "error_code", "error_msg", "-1", "no database session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    Subscription sub(OneRow(c.fields), c.topic);
    vqx::IPushService* service = c.make();
    service->AddRef();
    service->Bind(&sub.publisher, &sub.subscriber);
    static_cast<PushService*>(service)->SetSleeperForTesting([service](int) { service->Stop(); });
    service->RunLoop();
    service->Release();
    auto pushes = sub.publisher.pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].reply.Cell(0, c.code_column), c.code);
    EXPECT_EQ(pushes[0].reply.Cell(0, c.text_column), c.text);
  }
}

// Runs a service's loop on its own thread until told to stop.
template <class Service>
struct Running {
  template <class... Args>
  explicit Running(Subscription& sub, Args&&... args) : held(std::forward<Args>(args)...) {
    held->Bind(&sub.publisher, &sub.subscriber);
    // Returns at once instead of sleeping, so cycles follow each other without a pause. While
    // stop_after is 0 the condition ends at its first part, cycles is not counted and the loop
    // runs until Stop.
    held->SetSleeperForTesting([this](int) {
      if (stop_after > 0 && ++cycles >= stop_after) held->Stop();
    });
    // Started in the constructor body, when all members are initialised, because the loop's
    // sleeper reads stop_after and cycles, which are declared after held.
    thread = std::thread([this] { held->RunLoop(); });
  }
  void Stop() {
    held->Stop();
    // The joinable check allows a second call: the test stops the loop itself and the destructor
    // then calls Stop again. Joining here also ensures that no cycle still uses the service when
    // held releases it.
    if (thread.joinable()) thread.join();
  }
  ~Running() { Stop(); }
  Held<Service> held;
  std::atomic<int> cycles{0};
  int stop_after = 0;
  std::thread thread;
};

// No process-wide lock: two 9701 cycles compute side by side, and a 2803 cycle alongside them.
TEST(ArbitragePushService, TwoSubscriptionsComputeSideBySideAndACloseMonitorCycleAlongside) {
  NoQuotes quotes;
  QuoteChangeWatcher watcher(quotes);
  std::mutex mutex;
  std::condition_variable changed;
  int arbitrage_inside = 0;
  int max_arbitrage_inside = 0;
  int arbitrage_cycles = 0;
  bool close_ran_during_arbitrage = false;
  bool close_inside = false;
  bool done = false;  // releases every waiting handler at the end

  // Each 9701 cycle stays inside until the other 9701 cycle is inside too, and a 2803 cycle has run
  // alongside (or 2 s pass).
  auto arbitrage = [&](ICallContext*, UnpackerInterface*, PackerInterface*, ArbitrageSubscription*) {
    std::unique_lock<std::mutex> lock(mutex);
    // Reaches 2 only when both handlers are between their entry and the decrement at the same
    // time.
    max_arbitrage_inside = std::max(max_arbitrage_inside, ++arbitrage_inside);
    changed.notify_all();
    // Waiting gives up the mutex, so the other handler can enter. If the services shared a lock
    // around their handlers, the second could not enter, this wait would run out after 2 s and the
    // maximum would stay 1.
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return arbitrage_inside == 2 || done; });
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return close_inside || done; });
    if (close_inside) close_ran_during_arbitrage = true;
    // Counts the cycles of both services together. The fourth sets done, which ends every wait
    // here, so later cycles pass straight through while the test stops the loops.
    if (++arbitrage_cycles >= 4) done = true;
    --arbitrage_inside;
    changed.notify_all();
    return 0;
  };
  auto close = [&](UnpackerInterface*, PackerInterface*) {
    std::unique_lock<std::mutex> lock(mutex);
    // Enters only while a 9701 handler is inside, then keeps close_inside set until none is left
    // or done is set. That gives the 9701 handlers time to wake and see the overlap.
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return arbitrage_inside > 0 || done; });
    close_inside = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return arbitrage_inside == 0 || done; });
    close_inside = false;
    return 0;
  };

  Subscription sub_a(OneRow({{"SleepMs", 'I', "500"}}), "9701");
  Subscription sub_b(OneRow({{"SleepMs", 'I', "500"}}), "9701");
  Subscription sub_c(OneRow({{"SleepMs", 'I', "500"}}), "2803");
  {
    Running<ArbitragePushService> a(sub_a, arbitrage, watcher);
    Running<ArbitragePushService> b(sub_b, arbitrage, watcher);
    Running<CloseMonitorPushService> c(sub_c, close);
    // Declared after the three loops, so if the assertion below fails and returns, the mutex is
    // unlocked before their destructors join. Handlers need this mutex to finish.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(8), [&] { return done; }));
    // Must come before the Stop calls: each joins its thread, and a handler still waiting for the
    // mutex would never return.
    lock.unlock();
    a.Stop();
    b.Stop();
    c.Stop();
  }
  EXPECT_EQ(max_arbitrage_inside, 2);
  EXPECT_TRUE(close_ran_during_arbitrage);
  // A cycle that has begun still pushes its reply before RunLoop returns, and Stop has joined both
  // threads, so the push of the fourth cycle is counted too.
  EXPECT_GE(sub_a.publisher.pushes().size() + sub_b.publisher.pushes().size(), 4u);
}

// Stands in for msgkit's container: it keeps one reference to each registered provider and
// releases it on destruction. Its own AddRef and Release count nothing, because the test owns it
// as a local variable.
class RecordingContainer final : public vqx::IPushServiceContainer {
 public:
  ~RecordingContainer() override {
    for (auto& [name, provider] : providers) provider->Release();
  }
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int RegisterProvider(const char* name, vqx::IServiceProvider* provider) override {
    // The container's own reference. RegisterOne drops its reference right after this call, so
    // without this one the provider would be destroyed while the map still points to it.
    provider->AddRef();
    // Kept apart from the map, which sorts by name and would list "2802" first instead of "9701".
    order.push_back(name);
    providers[name] = provider;
    return 0;
  }
  vqx::IServiceProvider* FindProvider(const char* name) override { return providers.at(name); }
  std::vector<std::string> order;
  std::map<std::string, vqx::IServiceProvider*> providers;
};

TEST(PushServiceProviders, FourProvidersInOrderEachMakingItsService) {
  // The test's own context: the services are made over it, never over the process's.
  NoQuotes quotes;
  QuoteChangeWatcher watcher(quotes);
  CArbitrageCombiInfo registry;
  ScanCache scans(registry, quotes);
  PluginContext plugin;
  plugin.registry = &registry;
  plugin.quotes = &quotes;
  plugin.scans = &scans;
  plugin.quote_changes = &watcher;
  // Declared after the context and everything it points to, so it is destroyed first and releases
  // the providers while the context they refer to still exists.
  RecordingContainer container;
  ASSERT_EQ(RegisterPushServiceProviders(&container, plugin), 0);
  EXPECT_EQ(container.order, (std::vector<std::string>{"9701", "2803", "2804", "2802"}));
  // Asks the named provider for a service and checks its concrete type. The second argument is a
  // null pointer used only for its type; the cast result is saved before Release destroys the
  // service.
  auto made_is = [&](const char* name, auto* type_tag) {
    vqx::IPushService* service = container.FindProvider(name)->CreatePushService();
    service->AddRef();
    const bool ok = dynamic_cast<std::remove_pointer_t<decltype(type_tag)>*>(service) != nullptr;
    service->Release();
    return ok;
  };
  EXPECT_TRUE(made_is("9701", static_cast<ArbitragePushService*>(nullptr)));
  EXPECT_TRUE(made_is("2803", static_cast<CloseMonitorPushService*>(nullptr)));
  EXPECT_TRUE(made_is("2804", static_cast<CustomMonitorPushService*>(nullptr)));
  EXPECT_TRUE(made_is("2802", static_cast<YieldCalPushService*>(nullptr)));
  // A null container is refused before any provider is allocated, so there is nothing to free.
  EXPECT_EQ(RegisterPushServiceProviders(nullptr, plugin), -1);
}

}  // namespace
