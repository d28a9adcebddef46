// The seven exported entry points of libarbimonitor.so, and GetBuildInfo and GetPluginStatus beside them
// for the host's version, health and metrics reports; everything else in the library is hidden.
#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/host_services.h"
#include "plugin/function_registry.h"
#include "plugin/host_interfaces/msgkit.h"
#include "plugin/host_interfaces/plugin_exports.h"
#include "plugin/msgkit_loader.h"
#include "plugin/plugin_context.h"
#include "plugin/push_service_providers.h"
#include "plugin/start_stop.h"
#include "port/build_info.h"
#include "runtime/plugin_stats.h"
#include "runtime/qz_log.h"

#define ARBI_EXPORT extern "C" __attribute__((visibility("default")))

ARBI_EXPORT int GetBizFunctionsInfo(int index, BizFunctionInfo* info) {
  try {
    return FillBizFunctionInfo(index, info);
  } catch (...) {
    return 0;
  }
}

// The version stamp the host's callers know; the real build is GetBuildInfo's.
ARBI_EXPORT const char* GetLibVersion() { return "Feb  8 2018"; }

// "libarbimonitor.so 1.0 (git REV, built YYYY-MM-DD)": the build this library is. Hosts that do not
// know the export never look for it.
ARBI_EXPORT const char* GetBuildInfo() {
  static const std::string line = port::VersionLine("libarbimonitor.so");
  return line.c_str();
}

// The plug-in's own counters as JSON (registry, database queries, scan times) for the host's health and
// metrics pages: writes at most `size` bytes with a terminating zero and answers the length of the whole
// text (a call with a short buffer tells how much is needed), or -1.
ARBI_EXPORT int GetPluginStatus(char* buffer, int size) {
  try {
    const std::string status = plugin_stats::StatusJson();
    if (buffer != nullptr && size > 0) {
      const std::size_t copied = std::min(status.size(), static_cast<std::size_t>(size - 1));
      std::memcpy(buffer, status.data(), copied);
      buffer[copied] = '\0';
    }
    return static_cast<int>(status.size());
  } catch (...) {
    return -1;
  }
}

ARBI_EXPORT void SetIKnown(IKnown* root) {
  try {
    ProcessHostServices().root = root;
    if (root == nullptr) return;
    IPackService* pack_service = QueryAs<IPackService>(root, kPackServiceName);
    IKnown* process_object = QueryAs<IKnown>(root, kProcessObjectName);
    if (process_object == nullptr) return;
    ProcessHostServices().process_context = QueryAs<IProcessContext>(process_object, kProcessContextName);
    if (pack_service == nullptr) {
      qzWriteError(CQZLog::Instance(), "Z6PACKSVR插件不存在！");
    } else {
      ProcessHostServices().pack_service = pack_service;
    }
  } catch (...) {
  }
}

namespace {

void DropMsgkitBindings() {
  PluginContext& context = ProcessPluginContext();
  if (context.broker != nullptr) {
    vqx::IBroker* broker = context.broker;
    context.broker = nullptr;
    broker->Release();
  }
  if (context.container != nullptr) {
    vqx::IPushServiceContainer* container = context.container;
    context.container = nullptr;
    container->Release();
  }
}

}  // namespace

ARBI_EXPORT int OnLoad(const char* /*argument*/) {
  try {
    PluginContext& context = ProcessPluginContext();  // the plug-in's objects, made here once
    vqx::IBroker* broker = LoadNewBroker();
    if (broker == nullptr) {
      qzWriteError(context.log, "[OnLoad]msgkit broker could not be created; subscriptions are unavailable");
      return -1;
    }
    context.broker = broker;
    context.broker->AddRef();
    vqx::IPushServiceContainer* container = LoadNewPushServiceContainer(broker);
    if (container == nullptr) {
      qzWriteError(context.log,
                   "[OnLoad]msgkit push service container could not be created; subscriptions are unavailable");
      DropMsgkitBindings();
      return -1;
    }
    context.container = container;
    context.container->AddRef();
    int registered = RegisterPushServiceProviders(container, context);
    if (registered != 0) {
      qzWriteError(context.log, "[OnLoad]push service providers could not be registered");
    }
    int result = context.broker->SetServiceContainer(container);
    return registered != 0 ? -1 : result;
  } catch (...) {
    DropMsgkitBindings();
    return -1;
  }
}

ARBI_EXPORT int OnStart() {
  try {
    return ArbiOnStart();
  } catch (...) {
    return -1;
  }
}

ARBI_EXPORT void OnStop() {
  try {
    ArbiOnStop();
  } catch (...) {
  }
}

ARBI_EXPORT void OnUnload() {
  try {
    DropMsgkitBindings();
  } catch (...) {
  }
}
