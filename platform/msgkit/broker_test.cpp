/*
 * Runs the broker against fake host objects and a small push service that echoes its request, both
 * on a broker made directly and through the functions the shared library exports. A typical test
 * subscribes, lets the loop push on its own thread, ends the subscription, then reads counters
 * kept outside the service: services alive, references on the call context, pushes received.
 * Because the pushes come from other threads, the tests wait on the recording publisher or poll
 * with a bounded number of tries. Contexts and publishers must stay alive until the broker's
 * subscriptions have ended.
 */
#include "platform/msgkit/broker.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msgkit/push_service_container.h"
#include "testing/process_threads.h"
#include "testing/push_service_test_doubles.h"
#include "port/library.h"

namespace {

using namespace testing_doubles;

// Pushes one reply holding the request's "tag" every cycle and waits for Stop between cycles.
class EchoService final : public vqx::IPushService {
 public:
  // Adds itself to the provider's `alive`, and the destructor takes it back, so zero means that
  // the last reference on every service has gone. The counter must outlive the service.
  explicit EchoService(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return 0;
  }
  int AddRef() override { return ++refs_; }
  // A new service has count 0, so it needs an AddRef before its first Release. The answer is a
  // plain 0, since refs_ cannot be read once the object is deleted.
  int Release() override {
    if (--refs_ <= 0) delete this;
    return 0;
  }
  // Keeps bare pointers without adding references: both objects belong to the subscription, which
  // joins the loop before it releases the service.
  int Bind(IPublisher* p, ISubscriber* s) override {
    publisher_ = p;
    subscriber_ = s;
    return 0;
  }
  // The lock is dropped for the whole push, because a publisher may unsubscribe from inside it.
  // Stop then runs on this same thread, and would deadlock on mutex_ if the loop still held it.
  int RunLoop() override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      lock.unlock();
      auto* packs = subscriber_->GetContext()->GetPackService();
      PackerInterface* packer = packs->GetPacker(2);
      packer->BeginPack();
      packer->AddField("tag", 'S', 255, 4);
      const char* tag = subscriber_->GetRequest()->GetStr("tag");
      packer->AddStr(tag == nullptr ? "" : tag);
      packer->EndPack();
      publisher_->Push(subscriber_->GetTopic(), subscriber_->GetSubscriberId(), packer->UnPack());
      // Released only after Push has returned, since the publisher reads the reply that came from
      // this packer.
      packer->Release();
      lock.lock();
      // The predicate is tested before the wait begins, so a Stop that came during the push ends
      // the loop at once instead of after 20 ms.
      cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop_; });
    }
    return 0;
  }
  // Sets the flag under the lock, so that the wake-up cannot fall between the loop's test of stop_
  // and its wait.
  int Stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
    return 0;
  }

 private:
  ~EchoService() override { --*alive_; }
  std::atomic<int>* alive_;
  std::atomic<int> refs_{0};
  IPublisher* publisher_ = nullptr;
  ISubscriber* subscriber_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// Makes echo services and counts them. The services point into this object through `alive`, so the
// provider has to be there until the last of them is deleted.
class EchoProvider final : public vqx::IServiceProvider {
 public:
  int QueryInterface(const char*, IKnown** out) override {
    *out = nullptr;
    return 0;
  }
  int AddRef() override { return ++refs_; }
  int Release() override {
    if (--refs_ <= 0) delete this;
    return 0;
  }
  // Answers a service with reference count 0; the caller has to add a reference before it can
  // release one.
  vqx::IPushService* CreatePushService() override {
    ++created;
    return new EchoService(&alive);
  }
  std::atomic<int> alive{0};
  std::atomic<int> created{0};

 private:
  std::atomic<int> refs_{0};
};

// Gives each test a broker whose container serves function 2802 and nothing else. A test that
// releases the broker itself sets broker_ to null, so that TearDown does not release it twice.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_ = new msgkit::Broker();
    broker_->AddRef();
    container_ = new msgkit::PushServiceContainer();
    container_->AddRef();
    provider_ = new EchoProvider();
    provider_->AddRef();  // the test's own reference keeps the counters readable after teardown
    container_->RegisterProvider("2802", provider_);
    broker_->SetServiceContainer(container_);
  }
  void TearDown() override {
    // The broker goes first: its last release ends the loops that still run, while publisher_ and
    // context_, destroyed only after TearDown, can still be used by them.
    if (broker_ != nullptr) broker_->Release();
    container_->Release();
    EXPECT_EQ(provider_->alive.load(), 0) << "a push service was not released";
    provider_->Release();
  }

  // Builds the request on this stack frame, so a service that still finds the tag after the return
  // must be reading a copy.
  FakeTable Subscribe(int function_no, const std::string& tag, int* rc) {
    FakeUnpacker request(OneRow({{"tag", 'S', tag}, {"SleepMs", 'I', "500"}}), false);
    auto* answer = context_.packs.GetPacker(2);
    *rc = broker_->Subscribe(&context_, function_no, &request, answer);
    // The broker only begins the answer, so the host's part of ending it is played here before the
    // table is read.
    answer->EndPack();
    FakeTable table = static_cast<FakePacker*>(answer)->table();
    answer->Release();
    return table;
  }

  // Declared before context_, which keeps its address, and therefore destroyed after it.
  RecordingPublisher publisher_;
  FakeCallContext context_{&publisher_};
  msgkit::Broker* broker_ = nullptr;
  msgkit::PushServiceContainer* container_ = nullptr;
  EchoProvider* provider_ = nullptr;
};

// Follows one subscription from its answer row through its pushes to its end. The topic it
// expects, "2802", is the function number in decimal, the same text the provider is registered
// under.
TEST_F(BrokerTest, SubscriptionPushesItsCopiedRequestUntilUnsubscribed) {
  int rc = -99;
  FakeTable answer = Subscribe(2802, "first", &rc);
  ASSERT_EQ(rc, msgkit::kSubscribeOk);
  const std::string id = answer.Cell(0, "subscriber_id");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(answer.Cell(0, "error_no"), "0");
  // The caller's request is gone by now: the service reads the broker's copy.
  ASSERT_TRUE(publisher_.WaitFor(2));
  auto pushes = publisher_.pushes();
  EXPECT_EQ(pushes[0].topic, "2802");
  EXPECT_EQ(pushes[0].subscriber_id, id);
  EXPECT_EQ(pushes[0].reply.Cell(0, "tag"), "first");

  EXPECT_EQ(broker_->OpenCount(), 1);
  EXPECT_EQ(context_.references.load(), 1);  // held while the subscription lives
  EXPECT_EQ(broker_->Unsubscribe(id.c_str()), 0);
  EXPECT_EQ(broker_->OpenCount(), 0);
  EXPECT_EQ(provider_->alive.load(), 0);
  EXPECT_EQ(context_.references.load(), 0);  // and given back once it has ended
  // The loop has been joined by now, so this count is final. A second Unsubscribe with the spent
  // id answers -1 and must bring no further push.
  const size_t after = publisher_.pushes().size();
  EXPECT_EQ(broker_->Unsubscribe(id.c_str()), -1);
  EXPECT_EQ(publisher_.pushes().size(), after);
}

TEST_F(BrokerTest, RefusedSubscriptionsAnswerACodeAndStartNothing) {
  int rc = 0;
  FakeTable answer = Subscribe(9999, "x", &rc);
  EXPECT_EQ(rc, msgkit::kNoProvider);
  EXPECT_EQ(answer.Cell(0, "error_no"), std::to_string(msgkit::kNoProvider));
  EXPECT_EQ(answer.Cell(0, "subscriber_id"), "");
  EXPECT_FALSE(answer.Cell(0, "error_info").empty());

  FakeCallContext deaf(nullptr);
  FakeUnpacker request(OneRow({{"tag", 'S', "x"}}), false);
  // With a null answer the result code alone tells the outcome. A context without a publisher and
  // a null context give the same code, and `created` staying at 0 shows that both are refused
  // before a service is made.
  EXPECT_EQ(broker_->Subscribe(&deaf, 2802, &request, nullptr), msgkit::kNoPublisher);
  EXPECT_EQ(broker_->Subscribe(nullptr, 2802, &request, nullptr), msgkit::kNoPublisher);
  EXPECT_EQ(provider_->created.load(), 0);
  EXPECT_EQ(broker_->OpenCount(), 0);
}

// Ends five subscriptions by UnsubscribeAll, which answers how many it ended, and three more by
// the broker's last release. The counters are read straight after each call, so both must wait for
// the loops.
TEST_F(BrokerTest, UnsubscribeAllAndLastReleaseEndEverySubscription) {
  int rc = 0;
  for (int i = 0; i < 5; ++i) Subscribe(2802, "t" + std::to_string(i), &rc);
  EXPECT_EQ(provider_->alive.load(), 5);
  EXPECT_EQ(context_.references.load(), 5);
  EXPECT_EQ(broker_->UnsubscribeAll(), 5);
  EXPECT_EQ(provider_->alive.load(), 0);
  EXPECT_EQ(context_.references.load(), 0);

  for (int i = 0; i < 3; ++i) Subscribe(2802, "u", &rc);
  // Waits for three pushes beyond those already recorded, for example 13 when there are 10, so
  // that the release meets running loops. The three need not come from three different
  // subscriptions.
  ASSERT_TRUE(publisher_.WaitFor(publisher_.pushes().size() + 3));
  broker_->Release();
  broker_ = nullptr;
  EXPECT_EQ(provider_->alive.load(), 0);
}

// A publisher that ends its subscription from inside the push, on the loop's own thread.
class SelfEndingPublisher final : public IPublisher {
 public:
  // The old value of `pushes` picks the first push. A later one would unsubscribe an id already
  // closed and overwrite `result` with -1.
  int Push(const char*, const char* id, UnpackerInterface*) override {
    if (pushes++ == 0) result = broker->Unsubscribe(id);
    return 0;
  }
  msgkit::Broker* broker = nullptr;
  std::atomic<int> pushes{0};
  std::atomic<int> result{-99};
};

// An Unsubscribe that joined the loop from the loop's own thread would wait for itself forever.
// `result` keeps -99 until the call has returned, so the poll of about one second (500 times 2 ms)
// tells the two cases apart.
TEST_F(BrokerTest, UnsubscribeFromTheLoopThreadDoesNotDeadlock) {
  SelfEndingPublisher publisher;
  publisher.broker = broker_;
  FakeCallContext context(&publisher);
  FakeUnpacker request(OneRow({{"tag", 'S', "self"}}), false);
  ASSERT_EQ(broker_->Subscribe(&context, 2802, &request, nullptr), 0);
  for (int i = 0; i < 500 && publisher.result.load() == -99; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(publisher.result.load(), 0);
  EXPECT_EQ(broker_->OpenCount(), 0);
  broker_->Release();  // joins the loop that ended itself
  broker_ = nullptr;
  // One push is expected: the stop asked for inside it is seen before the loop begins another
  // cycle.
  EXPECT_EQ(publisher.pushes.load(), 1);
}

// A host publisher that wants one push only.
class OnePushPublisher final : public IPublisher {
 public:
  int Push(const char*, const char*, UnpackerInterface*) override {
    ++pushes;
    return kPushEndSubscription;
  }
  std::atomic<int> pushes{0};
};

TEST_F(BrokerTest, APushAnsweredWithEndSubscriptionEndsTheSubscription) {
  OnePushPublisher publisher;
  FakeCallContext context(&publisher);
  FakeUnpacker request(OneRow({{"tag", 'S', "once"}}), false);
  ASSERT_EQ(broker_->Subscribe(&context, 2802, &request, nullptr), 0);
  for (int i = 0; i < 500 && broker_->OpenCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(broker_->OpenCount(), 0);
  // The ended loop is joined without waiting for another call, and gives its context back.
  for (int i = 0; i < 500 && context.references.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(context.references.load(), 0);
  // The second subscription may be running, ending or already ended when the broker is released.
  // In each case the release must give its context back before it returns.
  OnePushPublisher other_publisher;
  FakeCallContext other(&other_publisher);
  ASSERT_EQ(broker_->Subscribe(&other, 2802, &request, nullptr), 0);
  broker_->Release();
  broker_ = nullptr;
  EXPECT_EQ(other.references.load(), 0);
  EXPECT_EQ(publisher.pushes.load(), 1);
}

using testing_support::ProcessThreads;

TEST_F(BrokerTest, NoThreadOutlivesSubscriptionsThatEndedThemselves) {
  // A sanitizer's runtime starts a thread of its own with the first thread made: one is made first.
  std::thread([] {}).join();
  // Counted with no subscription open, so that any thread above this number later belongs to a
  // loop or to the reaper.
  const int before = ProcessThreads();
  OnePushPublisher publisher;
  FakeCallContext context(&publisher);
  FakeUnpacker request(OneRow({{"tag", 'S', "once"}}), false);
  // True once no subscription is open, the context has all its references back and the thread
  // count is down to `before`. The reaper lingers for its idle time of 500 ms, so the limit is a
  // generous 5 seconds (1000 times 5 ms).
  auto settled = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (broker_->OpenCount() == 0 && context.references.load() == 0 && ProcessThreads() == before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(broker_->Subscribe(&context, 2802, &request, nullptr), 0);
  EXPECT_TRUE(settled()) << ProcessThreads() << " threads, " << before << " before the subscriptions";
  // Once the reaper has gone, the next subscription that ends itself is joined all the same.
  ASSERT_EQ(broker_->Subscribe(&context, 2802, &request, nullptr), 0);
  EXPECT_TRUE(settled()) << ProcessThreads() << " threads, " << before << " before the subscriptions";
  // One push for each of the three subscriptions and one for the fourth.
  EXPECT_EQ(publisher.pushes.load(), 4);
}

TEST(MsgkitExports, TheSharedLibraryServesAProxyCall) {
  void* library = port::LoadLibrary("msgkit.dll");
  ASSERT_NE(library, nullptr) << port::LastLoadErrorText();
  auto new_broker = reinterpret_cast<NewBrokerFn>(port::GetProcAddress(library, "NewBroker"));
  auto new_container = reinterpret_cast<NewPushServiceContainerFn>(port::GetProcAddress(library, "NewPushServiceContainer"));
  auto proxy = reinterpret_cast<BizFunctionProxyFn>(port::GetProcAddress(library, "BizFunctionProxy"));
  ASSERT_TRUE(new_broker && new_container && proxy);

  vqx::IBroker* broker = new_broker(0);
  broker->AddRef();
  vqx::IPushServiceContainer* container = new_container(broker);
  container->AddRef();
  auto* provider = new EchoProvider();
  provider->AddRef();
  container->RegisterProvider("2802", provider);
  ASSERT_EQ(broker->SetServiceContainer(container), 0);

  RecordingPublisher publisher;
  FakeCallContext context(&publisher);
  FakeUnpacker request(OneRow({{"tag", 'S', "dl"}}), false);
  // A null broker answers kNoProvider, which is the same -1 that an unregistered function number
  // gets on the next line.
  EXPECT_EQ(proxy(&context, 2802, &request, nullptr, nullptr), -1);
  EXPECT_EQ(proxy(&context, 2803, &request, nullptr, broker), msgkit::kNoProvider);
  EXPECT_EQ(proxy(&context, 2802, &request, nullptr, broker), 0);
  ASSERT_TRUE(publisher.WaitFor(1));
  EXPECT_EQ(broker->UnsubscribeAll(), 1);
  broker->Release();
  container->Release();
  EXPECT_EQ(provider->alive.load(), 0);
  provider->Release();
}

TEST(MsgkitExports, ListsTheRegisteredFunctionNumbersOfEveryLiveContainer) {
  void* library = port::LoadLibrary("msgkit.dll");
  ASSERT_NE(library, nullptr) << port::LastLoadErrorText();
  auto new_container = reinterpret_cast<NewPushServiceContainerFn>(port::GetProcAddress(library, "NewPushServiceContainer"));
  auto list = reinterpret_cast<ListPushServiceFunctionsFn>(port::GetProcAddress(library, "ListPushServiceFunctions"));
  ASSERT_TRUE(new_container && list);
  // The count answered may exceed the 8 slots, so it is cut to 8 before it serves as the end of
  // the range.
  auto listed = [&] {
    int numbers[8] = {};
    const int count = list(numbers, 8);
    return std::vector<int>(numbers, numbers + std::min(count, 8));
  };
  // The list covers the whole process, so this also needs the containers of earlier tests to be
  // gone.
  EXPECT_EQ(listed(), std::vector<int>{});

  auto* provider = new EchoProvider();
  provider->AddRef();
  vqx::IPushServiceContainer* first = new_container(nullptr);
  first->AddRef();
  vqx::IPushServiceContainer* second = new_container(nullptr);
  second->AddRef();
  first->RegisterProvider("2802", provider);
  first->RegisterProvider("77", provider);
  first->RegisterProvider("abc", provider);  // not a function number
  first->RegisterProvider("-5", provider);
  second->RegisterProvider("77", provider);
  second->RegisterProvider("9701", provider);
  // 77 is registered in both containers but listed once, and the names "abc" and "-5" are left
  // out.
  EXPECT_EQ(listed(), (std::vector<int>{77, 2802, 9701}));
  int one = 0;
  EXPECT_EQ(list(&one, 1), 3);  // the count even when only one fits
  EXPECT_EQ(one, 77);
  EXPECT_EQ(list(nullptr, 0), 3);

  first->Release();
  // 2802 goes with its only container, while 77 stays because the second one still holds it.
  EXPECT_EQ(listed(), (std::vector<int>{77, 9701}));
  second->Release();
  EXPECT_EQ(listed(), std::vector<int>{});
  provider->Release();
}

}  // namespace
