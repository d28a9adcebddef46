// The providers that make a push service for each new subscription, and their registration in
// msgkit's container under the decimal function numbers (called by OnLoad).
#pragma once

#include <atomic>

#include "arbi/ref_count.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/plugin_context.h"

// Each provider makes its services over one plug-in context (not owned; it outlives the provider).
class PushServiceProvider : public vqx::IServiceProvider {
 public:
  explicit PushServiceProvider(const PluginContext& plugin) : plugin_(plugin) {}
  PushServiceProvider(const PushServiceProvider&) = delete;
  PushServiceProvider& operator=(const PushServiceProvider&) = delete;

  // Answers 0 and gives no interface.
  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override;
  int Release() override;

 protected:
  ~PushServiceProvider() override = default;
  const PluginContext& plugin_;

 private:
  arbi::RefCount refs_{0};
};

class ArbitragePushServiceProvider final : public PushServiceProvider {
 public:
  using PushServiceProvider::PushServiceProvider;
  vqx::IPushService* CreatePushService() override;
};
class CloseMonitorPushServiceProvider final : public PushServiceProvider {
 public:
  using PushServiceProvider::PushServiceProvider;
  vqx::IPushService* CreatePushService() override;
};
class CustomMonitorPushServiceProvider final : public PushServiceProvider {
 public:
  using PushServiceProvider::PushServiceProvider;
  vqx::IPushService* CreatePushService() override;
};
class YieldCalPushServiceProvider final : public PushServiceProvider {
 public:
  using PushServiceProvider::PushServiceProvider;
  vqx::IPushService* CreatePushService() override;
};

// Registers the four providers in this order: "9701", "2803", "2804", "2802", each making its
// services over `plugin`. The container keeps the only references. 0 when all four were registered,
// -1 otherwise (also for a null container, when nothing is created).
int RegisterPushServiceProviders(vqx::IPushServiceContainer* container,
                                 const PluginContext& plugin = ProcessPluginContext());
