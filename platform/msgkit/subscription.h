// One open subscription: the subscriber the push service reads (id, topic, the copied request,
// the call context) and the thread that runs the push service's loop.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "plugin/host_interfaces/msgkit.h"

namespace msgkit {

class Subscription final : public ISubscriber {
 public:
  // Called (on the loop's thread) when the host's publisher answers kPushEndSubscription.
  using EndFn = std::function<void(const std::string& subscriber_id)>;

  // Takes over one reference on `service` and on `request_copy` (a finished pack whose unpacker
  // is the subscription's request). `context` is the host's and must outlive the subscription; it
  // holds one reference on it (AddRef here, Release at its end) so that the host can tell when
  // the subscription is done with it.
  Subscription(std::string id, std::string topic, ICallContext* context, PackerInterface* request_copy,
               vqx::IPushService* service);
  // Ends the loop if it still runs, then releases the push service and the request copy.
  ~Subscription() override;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Binds the service to a publisher that forwards to `publisher` (and calls `on_end` when a push
  // answers kPushEndSubscription) and to this subscriber, and runs its loop on a new thread.
  // 0 started; -1 when Bind failed or no thread could be made.
  int Start(IPublisher* publisher, EndFn on_end);
  // Asks the loop to end; does not wait.
  void RequestStop();
  // Waits for the loop to return. Must not be called from the loop's own thread.
  void Join();
  bool OnLoopThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  const char* GetSubscriberId() override { return id_.c_str(); }
  const char* GetTopic() override { return topic_.c_str(); }
  UnpackerInterface* GetRequest() override;
  ICallContext* GetContext() override { return context_; }

 private:
  class Forwarder final : public IPublisher {
   public:
    explicit Forwarder(Subscription& owner) : owner_(owner) {}
    ~Forwarder() override = default;
    int Push(const char* topic, const char* subscriber_id, UnpackerInterface* reply) override;

   private:
    Subscription& owner_;
  };

  // Constant after construction.
  const std::string id_;
  const std::string topic_;
  ICallContext* const context_;
  PackerInterface* const request_copy_;
  vqx::IPushService* const service_;

  // Set by Start, before the loop runs.
  IPublisher* host_publisher_ = nullptr;
  EndFn on_end_;
  Forwarder forwarder_{*this};

  std::thread thread_;
  bool stop_requested_ = false;
};

}  // namespace msgkit
