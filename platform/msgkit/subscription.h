// One open subscription: the subscriber the push service reads (id, topic, the copied request,
// the call context) and the thread that runs the push service's loop.
#pragma once

#include <string>
#include <thread>

#include "plugin/host_interfaces/msgkit.h"

namespace msgkit {

class Subscription final : public ISubscriber {
 public:
  // Takes over one reference on `service` and on `request_copy` (a finished pack whose unpacker
  // is the subscription's request). `context` is the host's and must outlive the subscription.
  Subscription(std::string id, std::string topic, ICallContext* context, PackerInterface* request_copy,
               vqx::IPushService* service);
  // Ends the loop if it still runs, then releases the push service and the request copy.
  ~Subscription() override;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Binds the service to `publisher` and this subscriber and runs its loop on a new thread.
  // 0 started; -1 when Bind failed or no thread could be made.
  int Start(IPublisher* publisher);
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
  // Constant after construction.
  const std::string id_;
  const std::string topic_;
  ICallContext* const context_;
  PackerInterface* const request_copy_;
  vqx::IPushService* const service_;

  std::thread thread_;
  bool stop_requested_ = false;
};

}  // namespace msgkit
