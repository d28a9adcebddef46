/*
 * Makes push services on demand and registers their makers with msgkit's container under decimal
 * function numbers. RegisterPushServiceProviders allocates a provider for each number and passes
 * it to RegisterOne, which holds a reference only during the call; afterwards the container's
 * reference keeps the provider alive. CreatePushService returns a service whose count is still 0,
 * or null when memory runs out, so the receiver must check it and call AddRef.
 */
#include "plugin/push_service_providers.h"

#include <new>
#include <string>

#include "plugin/push_services.h"

int PushServiceProvider::QueryInterface(const char*, IKnown** out) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

int PushServiceProvider::AddRef() { return refs_.Add(); }

int PushServiceProvider::Release() {
  return refs_.Release([this] { delete this; });
}

vqx::IPushService* ArbitragePushServiceProvider::CreatePushService() {
  return new (std::nothrow) ArbitragePushService(plugin_);
}
vqx::IPushService* CloseMonitorPushServiceProvider::CreatePushService() {
  return new (std::nothrow) CloseMonitorPushService(plugin_);
}
vqx::IPushService* CustomMonitorPushServiceProvider::CreatePushService() {
  return new (std::nothrow) CustomMonitorPushService(plugin_);
}
vqx::IPushService* YieldCalPushServiceProvider::CreatePushService() { return new (std::nothrow) YieldCalPushService(); }

namespace {

int RegisterOne(vqx::IPushServiceContainer* container, int function_no, PushServiceProvider* provider) {
  if (provider == nullptr) return -1;
  const std::string name = std::to_string(function_no);
  provider->AddRef();  // held across the call, so a refused registration frees it
  const int rc = container->RegisterProvider(name.c_str(), provider);
  provider->Release();
  return rc == 0 ? 0 : -1;
}

}  // namespace

int RegisterPushServiceProviders(vqx::IPushServiceContainer* container, const PluginContext& plugin) {
  if (container == nullptr) return -1;
  // A failed registration does not stop the later ones: each call gives 0 or -1, and OR keeps the
  // -1 once it appears.
  int rc = 0;
  rc |= RegisterOne(container, 9701, new (std::nothrow) ArbitragePushServiceProvider(plugin));
  rc |= RegisterOne(container, 2803, new (std::nothrow) CloseMonitorPushServiceProvider(plugin));
  rc |= RegisterOne(container, 2804, new (std::nothrow) CustomMonitorPushServiceProvider(plugin));
  rc |= RegisterOne(container, 2802, new (std::nothrow) YieldCalPushServiceProvider(plugin));
  return rc == 0 ? 0 : -1;
}
