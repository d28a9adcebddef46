// HostCallContext: the call context that comes with one business call (or one subscription):
// pack service, messaging factory, SendBizMsg to the host's own services, and an optional
// publisher for the pushes of a subscription opened through it. Lives as long as its owner keeps
// it; it must outlive every subscription opened through it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/subscription.h"
#include "port/mutex.h"

namespace hostkit {

class Host;

// Receives one push; the reply is valid only during the call. Answers the push result.
using PublishFn = std::function<int(const char* topic, const char* subscriber_id, UnpackerInterface* reply)>;

class HostCallContext final : public ICallContext {
 public:
  explicit HostCallContext(Host& host);
  HostCallContext(const HostCallContext&) = delete;
  HostCallContext& operator=(const HostCallContext&) = delete;
  ~HostCallContext() override;

  int QueryInterface(const char* name, IKnown** out) override;
  // Counted but never deleting: the owner keeps the object and asks references() whether anyone
  // (a msgkit subscription) still holds it.
  int AddRef() override { return ++references_; }
  int Release() override { return --references_; }
  int references() const { return references_.load(); }
  IPackService* GetPackService() override;
  IMessageFactory* GetMessageFactory() override;
  int SendBizMsg(IMessage* request, IMessage** answer, int timeout_ms) override;
  IPublisher* GetPublisher() override;

  // Sets where pushes go (an empty function: GetPublisher answers null). Set it before the
  // subscription opens; a push arriving during the change waits for it.
  void SetPublisher(PublishFn publish);

 private:
  class Publisher final : public IPublisher {
   public:
    explicit Publisher(HostCallContext& owner) : owner_(owner) {}
    int Push(const char* topic, const char* subscriber_id, UnpackerInterface* reply) override;
    ~Publisher() override = default;

   private:
    HostCallContext& owner_;
  };

  Host& host_;
  std::atomic<int> references_{0};
  Publisher publisher_{*this};
  port::Mutex publish_mutex_;
  PublishFn publish_ ARBI_GUARDED_BY(publish_mutex_);
};

}  // namespace hostkit
