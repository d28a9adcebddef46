/*
 * Forwards the lookups, services and messages of one call to its Host, and adds a publisher of its
 * own that stays hidden until a publish function is set.
 */
#include "platform/host/host_call_context.h"

#include "platform/host/host.h"
#include "port/mutex.h"

namespace hostkit {

HostCallContext::HostCallContext(Host& host) : host_(host) {}

HostCallContext::~HostCallContext() = default;

int HostCallContext::QueryInterface(const char* name, IKnown** out) { return host_.root()->QueryInterface(name, out); }

IPackService* HostCallContext::GetPackService() { return &host_.pack_service(); }

IMessageFactory* HostCallContext::GetMessageFactory() { return &host_.message_factory(); }

int HostCallContext::SendBizMsg(IMessage* request, IMessage** answer, int timeout_ms) {
  return host_.Send(request, answer, timeout_ms);
}

IPublisher* HostCallContext::GetPublisher() {
  port::MutexLock lock(publish_mutex_);
  return publish_ ? &publisher_ : nullptr;
}

void HostCallContext::SetPublisher(PublishFn publish) {
  port::MutexLock lock(publish_mutex_);
  publish_ = std::move(publish);
}

int HostCallContext::Publisher::Push(const char* topic, const char* subscriber_id, UnpackerInterface* reply) {
  // The lock is held through the callback, so pushes of one context run one at a time, and once
  // SetPublisher returns no push is still inside the old function.
  port::MutexLock lock(owner_.publish_mutex_);
  if (!owner_.publish_) return -1;
  try {
    return owner_.publish_(topic != nullptr ? topic : "", subscriber_id != nullptr ? subscriber_id : "", reply);
  } catch (...) {
    return -1;
  }
}

}  // namespace hostkit
