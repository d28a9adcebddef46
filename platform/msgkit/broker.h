// The broker: opens subscriptions through the push service container and ends them.
// Each subscription runs its push service's loop on a thread of its own.
//
// Lifetime: the host guarantees that the call context of a subscription (and the publisher it
// gives) outlives the subscription, that is until Unsubscribe, UnsubscribeAll or the broker's
// last Release returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arbi/ref_count.h"
#include "platform/msgkit/subscription.h"
#include "plugin/host_interfaces/msgkit.h"
#include "port/mutex.h"

namespace msgkit {

// Results of Subscribe (also written as "error_no" into the answer).
inline constexpr int kSubscribeOk = 0;
inline constexpr int kNoProvider = -1;      // no container, or no provider for the function
inline constexpr int kNoPublisher = -2;     // the call context gives no publisher (or is null)
inline constexpr int kBadRequest = -3;      // the request could not be copied
inline constexpr int kStartFailed = -4;     // no push service, Bind failed or no thread

class Broker final : public vqx::IBroker {
 public:
  Broker() = default;
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override;
  // The last release ends every subscription and releases the container.
  int Release() override;

  // Keeps a reference on `container` (releasing the previous one).
  int SetServiceContainer(vqx::IPushServiceContainer* container) override;
  // Any thread. The answer gets one row: "subscriber_id" (S, empty on failure), "error_no" (I)
  // and "error_info" (S). The answer is begun here and left for the host to end.
  int Subscribe(ICallContext* context, int function_no, UnpackerInterface* request, PackerInterface* answer) override;
  // Any thread, also a subscription's own (its loop is then joined later, by the next call or at
  // the broker's end). A push that the host answers with kPushEndSubscription ends its
  // subscription the same way.
  int Unsubscribe(const char* subscriber_id) override;
  int UnsubscribeAll() override;

  // Number of open subscriptions (for tests and tools).
  int OpenCount();

 private:
  ~Broker() override;
  int Open(ICallContext* context, int function_no, UnpackerInterface* request, std::string* id, std::string* error);
  // Joins the subscriptions that were ended from their own thread.
  void ReapEnded();
  // Hands a subscription ended on its own thread to the reaper, which joins it as soon as its loop
  // returns (its thread's stack and its hold on the call context go then, not at the next call).
  void HandToReaper(std::unique_ptr<Subscription> subscription);
  void RunReaper();
  static constexpr int kReaperIdleMs = 500;

  arbi::RefCount refs_{0};
  static std::atomic<unsigned> next_id_;

  port::Mutex mutex_;
  vqx::IPushServiceContainer* container_ ARBI_GUARDED_BY(mutex_) = nullptr;
  std::map<std::string, std::unique_ptr<Subscription>> open_ ARBI_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Subscription>> ended_on_own_thread_ ARBI_GUARDED_BY(mutex_);
  bool reaper_stop_ ARBI_GUARDED_BY(mutex_) = false;
  bool reaper_running_ ARBI_GUARDED_BY(mutex_) = false;  // its loop has not yet decided to end
  port::CondVar reaper_wake_;
  // Started by a subscription that ends itself; ends once it has had nothing to join for a while,
  // so that no thread made for subscriptions outlives them.
  std::thread reaper_;
};

}  // namespace msgkit
