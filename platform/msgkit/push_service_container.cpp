#include "platform/msgkit/push_service_container.h"

namespace msgkit {

PushServiceContainer::~PushServiceContainer() {
  for (auto& [name, provider] : providers_) provider->Release();
}

int PushServiceContainer::QueryInterface(const char*, IKnown** out) {
  if (out != nullptr) *out = nullptr;
  return -1;
}

int PushServiceContainer::AddRef() { return refs_.Add(); }

int PushServiceContainer::Release() {
  return refs_.Release([this] { delete this; });
}

int PushServiceContainer::RegisterProvider(const char* name, vqx::IServiceProvider* provider) {
  if (name == nullptr || provider == nullptr) return -1;
  provider->AddRef();
  vqx::IServiceProvider* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = providers_[name];
    previous = slot;
    slot = provider;
  }
  if (previous != nullptr) previous->Release();
  return 0;
}

vqx::IServiceProvider* PushServiceContainer::FindProvider(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = providers_.find(name);
  return it == providers_.end() ? nullptr : it->second;
}

}  // namespace msgkit
