/*
 * Maps names to providers, holding a reference on each, and keeps a process-wide set of live
 * containers. A container enters the set when it is constructed and leaves it before its providers
 * are released, so ListFunctions, which walks the set under its lock, meets only containers whose
 * map is whole.
 */
#include "platform/msgkit/push_service_container.h"

#include <charconv>
#include <set>

namespace msgkit {

namespace {

// Every container alive in the process, for ListFunctions. Lock order: this, then a container's.
port::Mutex g_live_mutex;
std::set<PushServiceContainer*>& LiveContainers() ARBI_REQUIRES(g_live_mutex) {
  static auto* live = new std::set<PushServiceContainer*>();  // never destroyed: used up to exit
  return *live;
}

}  // namespace

PushServiceContainer::PushServiceContainer() {
  port::MutexLock lock(g_live_mutex);
  LiveContainers().insert(this);
}

PushServiceContainer::~PushServiceContainer() {
  {
    port::MutexLock lock(g_live_mutex);
    LiveContainers().erase(this);
  }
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
  // Taken before the old reference is dropped, so that registering the same provider again cannot
  // bring its count to zero in between.
  provider->AddRef();
  vqx::IServiceProvider* previous = nullptr;
  {
    port::MutexLock lock(mutex_);
    auto& slot = providers_[name];
    previous = slot;
    slot = provider;
  }
  // Done outside the lock, because a last release may run the provider's own code.
  if (previous != nullptr) previous->Release();
  return 0;
}

// Adds no reference: the pointer is good only while the registration lasts.
vqx::IServiceProvider* PushServiceContainer::FindProvider(const char* name) {
  if (name == nullptr) return nullptr;
  port::MutexLock lock(mutex_);
  auto it = providers_.find(name);
  return it == providers_.end() ? nullptr : it->second;
}

int PushServiceContainer::ListFunctions(int* numbers, int capacity) {
  std::set<int> found;
  {
    port::MutexLock live_lock(g_live_mutex);
    for (PushServiceContainer* container : LiveContainers()) {
      port::MutexLock lock(container->mutex_);
      for (const auto& [name, provider] : container->providers_) {
        int number = 0;
        const char* end = name.data() + name.size();
        auto [stop, error] = std::from_chars(name.data(), end, number);
        // The whole name must parse: "77" counts, "77a" stops early, "abc" fails and "-5" is not
        // positive.
        if (error == std::errc() && stop == end && number > 0) found.insert(number);
      }
    }
  }
  int written = 0;
  for (int number : found) {
    if (numbers == nullptr || written >= capacity) break;
    numbers[written++] = number;
  }
  return static_cast<int>(found.size());
}

}  // namespace msgkit
