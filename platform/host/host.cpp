/*
 * Answers interface lookups by name and runs registered services for callers. A lookup starts at
 * Root, which can hand out the process object, and that object hands out the process context; all
 * of them belong to the Host and last only as long as it does. Send finds a handler by number,
 * starts it on a detached thread and waits for a limited time. Both sides share a PendingCall, and
 * calls_running_ makes the destructor wait for handlers that outlast their sender.
 */
#include "platform/host/host.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace hostkit {

class Host::ProcContext final : public IProcessContext {
 public:
  explicit ProcContext(int identifier) : identifier_(identifier) {}
  int QueryInterface(const char* name, IKnown** out) override {
    if (out == nullptr) return -1;
    if (name != nullptr && std::strcmp(name, kProcessContextName) == 0) {
      *out = this;
      return 0;
    }
    *out = nullptr;
    return -1;
  }
  // Not counted: the Host's unique_ptr owns the object, so holding a reference does not prolong
  // its life.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  int GetIdentifier() override { return identifier_; }
  ~ProcContext() override = default;

 private:
  int identifier_;
};

class Host::ProcObject final : public IKnown {
 public:
  explicit ProcObject(ProcContext& context) : context_(context) {}
  int QueryInterface(const char* name, IKnown** out) override {
    if (out == nullptr) return -1;
    if (name != nullptr && std::strcmp(name, kProcessContextName) == 0) {
      *out = &context_;
      return 0;
    }
    *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  ~ProcObject() override = default;

 private:
  ProcContext& context_;
};

class Host::Root final : public IKnown {
 public:
  explicit Root(Host& host) : host_(host) {}
  int QueryInterface(const char* name, IKnown** out) override {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (name == nullptr) return -1;
    const HostConfig& config = host_.config_;
    // A service switched off in HostConfig gives the same -1 and null as an unknown name.
    if (config.pack_service && std::strcmp(name, kPackServiceName) == 0) {
      *out = &host_.pack_service_;
    } else if (config.process_object && std::strcmp(name, kProcessObjectName) == 0) {
      *out = host_.process_object_.get();
    } else if (config.log_service && std::strcmp(name, kLogServiceName) == 0) {
      *out = &host_.log_;
    }
    return *out != nullptr ? 0 : -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  ~Root() override = default;

 private:
  Host& host_;
};

// Members are built in declaration order, which puts the context before the object that keeps a
// reference to it.
Host::Host(HostConfig config)
    : config_(config),
      process_context_(std::make_unique<ProcContext>(config.process_identifier)),
      process_object_(std::make_unique<ProcObject>(*process_context_)),
      root_(std::make_unique<Root>(*this)) {}

Host::~Host() {
  // The detached handler threads lock calls_mutex_ at their end, so the members must outlive them.
  // A handler that never returns blocks destruction for good.
  port::MutexLock lock(calls_mutex_);
  while (calls_running_ != 0) calls_done_.Wait(calls_mutex_);
}

IKnown* Host::root() { return root_.get(); }

IProcessContext& Host::process_context() { return *process_context_; }

void Host::RegisterService(int function_no, ServiceHandler handler) {
  port::MutexLock lock(services_mutex_);
  // A new shared_ptr replaces the map entry, so a call that already copied the old one finishes
  // with the old handler.
  services_[function_no] = std::make_shared<ServiceHandler>(std::move(handler));
}

std::unique_ptr<HostCallContext> Host::NewCallContext() { return std::make_unique<HostCallContext>(*this); }

arbi::HostPtr<PackerInterface> Host::NewPacker() { return arbi::HostPtr<PackerInterface>(pack_service_.GetPacker(2)); }

arbi::HostPtr<PackerInterface> Host::NewRequest(const std::vector<arbi::pack::RequestField>& fields) {
  arbi::HostPtr<PackerInterface> packer = NewPacker();
  arbi::pack::FillRequest(packer.get(), fields);
  return packer;
}

namespace {

// One call in flight; shared by the sender and the service thread, so a sender that gave up
// leaves the rest to the thread.
struct PendingCall {
  port::Mutex mutex;
  port::CondVar done_signal;
  bool done ARBI_GUARDED_BY(mutex) = false;
  int result ARBI_GUARDED_BY(mutex) = -1;
  HostMessage* request = nullptr;
  HostMessage* answer = nullptr;
  ~PendingCall() {
    if (request != nullptr) request->Release();
    if (answer != nullptr) answer->Release();
  }
};

}  // namespace

int Host::Send(IMessage* request, IMessage** answer, int timeout_ms) {
  if (answer != nullptr) *answer = nullptr;
  if (request == nullptr || answer == nullptr) return -1;
  // Every message reaching us comes from our factory.
  auto* own_request = static_cast<HostMessage*>(request);
  int function_no = own_request->GetItem(5)->GetInt();
  std::shared_ptr<ServiceHandler> handler;
  {
    port::MutexLock lock(services_mutex_);
    auto found = services_.find(function_no);
    if (found == services_.end()) return -1;
    handler = found->second;
  }
  auto call = std::make_shared<PendingCall>();
  try {
    // The handler gets a copy because the caller may release or change its request once Send has
    // timed out.
    call->request = own_request->Clone();
    call->answer = new HostMessage();
    {
      port::MutexLock lock(calls_mutex_);
      ++calls_running_;
    }
    std::thread([this, call, handler] {
      int result = -1;
      try {
        result = (*handler)(*call->request, *call->answer);
      } catch (...) {
        result = -1;
      }
      {
        port::MutexLock lock(call->mutex);
        call->result = result;
        call->done = true;
      }
      call->done_signal.NotifyAll();
      // Notifying while calls_mutex_ is held keeps the destructor from destroying calls_done_
      // before NotifyAll has returned.
      port::MutexLock lock(calls_mutex_);
      --calls_running_;
      calls_done_.NotifyAll();
    }).detach();
  } catch (...) {
    return -1;
  }
  port::MutexLock lock(call->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (!call->done) {
    // done is tested again after a wait that ran out, so a result arriving right at the deadline
    // still counts. With timeout_ms 0 or below the deadline is now.
    if (!call->done_signal.WaitUntil(call->mutex, deadline) && !call->done) return kSendTimeout;
  }
  // A handler's own kSendTimeout becomes -1, which keeps that code for a wait that ran out here.
  if (call->result != 0) return call->result == kSendTimeout ? -1 : call->result;
  *answer = call->answer;
  // The one reference now belongs to the caller; left in place, the PendingCall destructor would
  // release it too.
  call->answer = nullptr;
  return kSendOk;
}

}  // namespace hostkit
