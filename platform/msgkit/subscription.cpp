/*
 * Ties a push service to one subscriber and runs its loop on a thread. Pushes pass through the
 * forwarder to the host's publisher, whose answer can end the subscription. Start comes first,
 * then RequestStop and Join; the destructor does both if the thread is still joinable.
 */
#include "platform/msgkit/subscription.h"

#include <system_error>
#include <utility>

namespace msgkit {

Subscription::Subscription(std::string id, std::string topic, ICallContext* context, PackerInterface* request_copy,
                           vqx::IPushService* service)
    : id_(std::move(id)), topic_(std::move(topic)), context_(context), request_copy_(request_copy), service_(service) {
  if (context_ != nullptr) context_->AddRef();
}

Subscription::~Subscription() {
  if (thread_.joinable()) {
    RequestStop();
    if (OnLoopThread()) {
      thread_.detach();  // unreachable by design: the broker never destroys a subscription on its own thread
    } else {
      thread_.join();
    }
  }
  if (service_ != nullptr) service_->Release();
  if (request_copy_ != nullptr) {
    // Freed while the packer still exists, since its own methods find and free the buffer.
    request_copy_->FreeMem(request_copy_->GetPackBuf());
    request_copy_->Release();
  }
  // Last: the loop, which reads the context, has ended.
  if (context_ != nullptr) context_->Release();
}

UnpackerInterface* Subscription::GetRequest() { return request_copy_ == nullptr ? nullptr : request_copy_->UnPack(); }

int Subscription::Forwarder::Push(const char* topic, const char* subscriber_id, UnpackerInterface* reply) {
  if (owner_.host_publisher_ == nullptr) return -1;
  const int rc = owner_.host_publisher_->Push(topic, subscriber_id, reply);
  // Runs inside the service's push, so the callback must neither join this thread nor destroy the
  // subscription.
  if (rc == kPushEndSubscription && owner_.on_end_) owner_.on_end_(owner_.id_);
  return rc;
}

int Subscription::Start(IPublisher* publisher, EndFn on_end) {
  host_publisher_ = publisher;
  on_end_ = std::move(on_end);
  // The publisher and callback are stored before Bind, so even an immediate push finds them.
  if (service_ == nullptr || service_->Bind(&forwarder_, this) != 0) return -1;
  try {
    thread_ = std::thread([this] {
      try {
        service_->RunLoop();
      } catch (...) {
        // A loop that throws ends its subscription's thread, never the process.
      }
    });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void Subscription::RequestStop() {
  // Repeated calls reach the service's Stop once, and without a thread there is nothing to stop.
  if (stop_requested_ || !thread_.joinable()) return;
  stop_requested_ = true;
  service_->Stop();
}

void Subscription::Join() {
  // On the loop's own thread this returns without waiting and leaves the thread joinable for a
  // later call from another.
  if (thread_.joinable() && !OnLoopThread()) thread_.join();
}

}  // namespace msgkit
