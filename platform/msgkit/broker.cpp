/*
 * Opens push subscriptions, keeps them by id and ends them. Subscribe has Open find a provider,
 * copy the request and start a Subscription listed in open_, then writes id, code and error into
 * the answer. Unsubscribe and UnsubscribeAll take entries out of open_, stop them and join them;
 * one ended from its own loop thread cannot be joined there and moves to ended_on_own_thread_, for
 * the reaper thread or a later ReapEnded. mutex_ guards the container, both lists and the reaper's
 * flags, and is released before a subscription is joined.
 */
#include "platform/msgkit/broker.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/msgkit/request_copy.h"
#include "port/mutex.h"

namespace msgkit {

// Shared by all brokers of the process, so two brokers do not give out the same number.
std::atomic<unsigned> Broker::next_id_{0};

namespace {

void WriteAnswer(PackerInterface* answer, const std::string& id, int code, const std::string& error) {
  if (answer == nullptr) return;
  answer->BeginPack();
  answer->AddField("subscriber_id", 'S', 255, 4);
  answer->AddField("error_no", 'I', 255, 4);
  answer->AddField("error_info", 'S', 255, 4);
  answer->AddStr(id.c_str());
  answer->AddInt(code);
  answer->AddStr(error.c_str());
}

}  // namespace

Broker::~Broker() {
  UnsubscribeAll();
  {
    port::MutexLock lock(mutex_);
    // Set under the lock so that the reaper cannot miss it between its check and its wait; it also
    // keeps HandToReaper from starting another thread.
    reaper_stop_ = true;
  }
  reaper_wake_.NotifyAll();
  if (reaper_.joinable()) {
    if (reaper_.get_id() == std::this_thread::get_id()) {
      reaper_.detach();
    } else {
      reaper_.join();
    }
  }
  // Joins what no reaper took, for instance when its thread could not be started.
  ReapEnded();
  if (container_ != nullptr) container_->Release();
}

void Broker::HandToReaper(std::unique_ptr<Subscription> subscription) {
  port::MutexLock lock(mutex_);
  ended_on_own_thread_.push_back(std::move(subscription));
  if (!reaper_running_ && !reaper_stop_) {
    // A reaper that ended has given the lock back for the last time: only its return is left to wait for.
    if (reaper_.joinable()) reaper_.join();
    try {
      reaper_ = std::thread([this] { RunReaper(); });
      reaper_running_ = true;
    } catch (const std::system_error&) {
      return;  // no thread: the next call from another thread joins it (ReapEnded)
    }
  }
  reaper_wake_.NotifyAll();
}

void Broker::RunReaper() {
  port::MutexLock lock(mutex_);
  while (true) {
    const auto idle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReaperIdleMs);
    // Loops because a wait can wake without cause; only the deadline, a stop or new work ends it.
    while (!reaper_stop_ && ended_on_own_thread_.empty()) {
      if (!reaper_wake_.WaitUntil(mutex_, idle_until)) break;
    }
    // Work goes before stopping: a reaper told to stop still joins what is listed. The flag is
    // cleared under the same lock as this check, so HandToReaper finds either a reaper that will
    // see its entry or none running.
    if (ended_on_own_thread_.empty()) {
      reaper_running_ = false;  // stopping, or idle: the next ended subscription starts another
      return;
    }
    std::vector<std::unique_ptr<Subscription>> reap;
    reap.swap(ended_on_own_thread_);
    // Joined without the lock, because a loop that is ending may itself be waiting for mutex_ in
    // Unsubscribe.
    lock.Unlock();
    for (auto& subscription : reap) {
      subscription->Join();
      subscription.reset();
    }
    lock.Lock();
  }
}

int Broker::QueryInterface(const char*, IKnown** out) {
  if (out != nullptr) *out = nullptr;
  return -1;
}

int Broker::AddRef() { return refs_.Add(); }

int Broker::Release() {
  return refs_.Release([this] { delete this; });
}

int Broker::SetServiceContainer(vqx::IPushServiceContainer* container) {
  // The new container is referenced before the old one is released, so setting the same one again
  // cannot drop its last reference in between.
  if (container != nullptr) container->AddRef();
  vqx::IPushServiceContainer* previous = nullptr;
  {
    port::MutexLock lock(mutex_);
    previous = container_;
    container_ = container;
  }
  if (previous != nullptr) previous->Release();
  return 0;
}

int Broker::Subscribe(ICallContext* context, int function_no, UnpackerInterface* request, PackerInterface* answer) {
  ReapEnded();
  std::string id;
  std::string error;
  int rc = kStartFailed;
  try {
    rc = Open(context, function_no, request, &id, &error);
  } catch (...) {
    error = "subscription could not be opened";
  }
  // Open may have set the id before it failed; the caller must not get an id that names no open
  // subscription.
  if (rc != kSubscribeOk) id.clear();
  WriteAnswer(answer, id, rc, error);
  return rc;
}

int Broker::Open(ICallContext* context, int function_no, UnpackerInterface* request, std::string* id,
                 std::string* error) {
  const std::string topic = std::to_string(function_no);
  vqx::IServiceProvider* provider = nullptr;
  {
    port::MutexLock lock(mutex_);
    // Looked up under the lock so that SetServiceContainer cannot replace and release the
    // container during the call.
    if (container_ != nullptr) provider = container_->FindProvider(topic.c_str());
  }
  if (provider == nullptr) {
    *error = "no push service for function " + topic;
    return kNoProvider;
  }
  IPublisher* publisher = context == nullptr ? nullptr : context->GetPublisher();
  IPackService* packs = context == nullptr ? nullptr : context->GetPackService();
  if (publisher == nullptr) {
    *error = "the caller cannot receive pushes";
    return kNoPublisher;
  }
  PackerInterface* copy = packs == nullptr ? nullptr : packs->GetPacker(2);
  if (copy == nullptr) {
    *error = "no packer for the request copy";
    return kBadRequest;
  }
  if (CopyRequest(request, copy) != 0) {
    // No subscription owns the copy yet, so its buffer and then the packer are given back by hand.
    copy->FreeMem(copy->GetPackBuf());
    copy->Release();
    *error = "the request could not be copied";
    return kBadRequest;
  }
  vqx::IPushService* service = provider->CreatePushService();
  if (service != nullptr) service->AddRef();
  *id = topic + "-" + std::to_string(++next_id_);
  // From here the subscription owns the copy and the service.
  auto subscription = std::make_unique<Subscription>(*id, topic, context, copy, service);
  if (service == nullptr) {
    *error = "the provider made no push service";
    return kStartFailed;
  }
  // Listed before its loop starts, so that its first push can already end it.
  port::MutexLock lock(mutex_);
  Subscription* started = subscription.get();
  open_.emplace(*id, std::move(subscription));
  if (started->Start(publisher, [this](const std::string& ended) { Unsubscribe(ended.c_str()); }) != 0) {
    std::unique_ptr<Subscription> failed = std::move(open_[*id]);
    open_.erase(*id);
    // Unlocked first, so that the failed subscription is destroyed at the return without mutex_
    // held.
    lock.Unlock();
    *error = "the push service could not be started";
    return kStartFailed;
  }
  return kSubscribeOk;
}

int Broker::Unsubscribe(const char* subscriber_id) {
  if (subscriber_id == nullptr) return -1;
  std::unique_ptr<Subscription> subscription;
  {
    port::MutexLock lock(mutex_);
    auto it = open_.find(subscriber_id);
    if (it == open_.end()) return -1;
    // Whoever takes the entry out of the map owns it alone, so a second call for the same id gets
    // -1 and nothing is joined twice.
    subscription = std::move(it->second);
    open_.erase(it);
  }
  subscription->RequestStop();
  // Joining here would make the loop wait for itself. The call returns 0 at once, while the loop
  // may still be running.
  if (subscription->OnLoopThread()) {
    HandToReaper(std::move(subscription));
    return 0;
  }
  subscription->Join();
  subscription.reset();
  ReapEnded();
  return 0;
}

int Broker::UnsubscribeAll() {
  std::map<std::string, std::unique_ptr<Subscription>> all;
  {
    port::MutexLock lock(mutex_);
    // Emptied in one step, so the slow joins below run without the lock and a concurrent
    // Unsubscribe no longer finds these ids.
    all.swap(open_);
  }
  // Stop them all first so their last sleeps end together, then wait for each.
  for (auto& [id, subscription] : all) subscription->RequestStop();
  int ended = 0;
  for (auto& [id, subscription] : all) {
    if (subscription->OnLoopThread()) {
      HandToReaper(std::move(subscription));
    } else {
      subscription->Join();
      subscription.reset();
    }
    // Those handed to the reaper count as well, although their loops may not have finished.
    ++ended;
  }
  ReapEnded();
  return ended;
}

int Broker::OpenCount() {
  port::MutexLock lock(mutex_);
  return static_cast<int>(open_.size());
}

void Broker::ReapEnded() {
  std::vector<std::unique_ptr<Subscription>> reap;
  {
    port::MutexLock lock(mutex_);
    for (auto it = ended_on_own_thread_.begin(); it != ended_on_own_thread_.end();) {
      if ((*it)->OnLoopThread()) {
        ++it;  // still on its own stack; a later call from another thread joins it
      } else {
        reap.push_back(std::move(*it));
        it = ended_on_own_thread_.erase(it);
      }
    }
  }
  // Joined after the lock is gone, for the same reason as in RunReaper; the subscriptions are
  // destroyed with the vector on return.
  for (auto& subscription : reap) subscription->Join();
}

}  // namespace msgkit
