// PushService: the loop that runs one subscription (serve a cycle, push the reply, sleep SleepMs)
// and the common frame of a cycle. msgkit binds it, runs RunLoop on a thread of its own and calls
// Stop from another thread. The concrete services give the reply of each function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "arbi/ref_count.h"
#include "plugin/host_interfaces/msgkit.h"
#include "port/mutex.h"

inline constexpr int kMinSleepMs = 500;

class PushService : public vqx::IPushService {
 public:
  // Replaces the wait between cycles (tests): called with the chosen SleepMs after every cycle.
  using Sleeper = std::function<void(int sleep_ms)>;

  PushService();
  PushService(const PushService&) = delete;
  PushService& operator=(const PushService&) = delete;

  // Answers 0 and gives no interface.
  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override;
  // Destroys the service when the count drops to 0 or below.
  int Release() override;

  int Bind(IPublisher* publisher, ISubscriber* subscriber) override;
  // Cycles until Stop: serve, push, sleep. Stop wakes the sleep; no cycle starts after Stop,
  // also when Stop came before the loop started.
  int RunLoop() override;
  int Stop() override;

  // Produces the reply of one cycle and pushes it to the subscriber.
  virtual int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) = 0;

  // The request's "SleepMs", at least kMinSleepMs and at most kMaxSleepMs.
  static int ChooseSleepMs(UnpackerInterface* request);

  void SetSleeperForTesting(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  bool running() const { return running_.load(); }

 protected:
  ~PushService() override;

  using ReplyFn = std::function<void(ICallContext* context, UnpackerInterface* request, PackerInterface* reply)>;
  using FailureFn = std::function<void(PackerInterface* reply)>;
  // The frame of a cycle: a new packer from the call context's pack service, `produce` (under
  // `lock` when given, together with ending the pack), push under `topic` (only when `should_push`,
  // if given, answers true after the pack is ended), free and release the packer.
  // A `produce` that throws is logged and replaced by `on_failure`'s reply. -1 when no packer
  // could be made (nothing pushed).
  int ServeReply(IPublisher* publisher, ISubscriber* subscriber, const char* topic, const ReplyFn& produce,
                 const FailureFn& on_failure, port::Mutex* lock, const std::function<bool()>& should_push = nullptr);

  // The wait after each cycle; by default SleepMs (or the test sleeper). Returns early once Stop ran.
  virtual void WaitBetweenCycles(int sleep_ms) { SleepBetweenCycles(sleep_ms); }
  void SleepBetweenCycles(int sleep_ms);
  ISubscriber* subscriber() const { return subscriber_; }
  bool HasTestSleeper() const { return static_cast<bool>(sleeper_); }
  void CallTestSleeper(int sleep_ms) { sleeper_(sleep_ms); }

 private:

  IPublisher* publisher_ = nullptr;
  ISubscriber* subscriber_ = nullptr;
  std::atomic<bool> running_{true};
  arbi::RefCount refs_{0};
  std::atomic<uint32_t> thread_id_{0};
  Sleeper sleeper_;

  port::Mutex wake_mutex_;
  port::CondVar wake_;  // signalled by Stop; guards nothing but the wait
};
