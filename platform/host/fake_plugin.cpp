// A stand-in plug-in for the host's own tests: two functions, and OnStart answering the value of
// FAKE_PLUGIN_START (0 when unset). With FAKE_PLUGIN_MSGKIT (a libmsgkit path) and
// FAKE_PLUGIN_SUBSCRIPTION (a function number) set, OnLoad registers a push-service provider under
// that number with a container of that libmsgkit, released at OnUnload. FakePluginCalls lists the
// entry points called so far.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "plugin/host_interfaces/msgkit.h"
#include "plugin/host_interfaces/plugin_exports.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_calls;

int Echo(ICallContext*, UnpackerInterface* request, PackerInterface* answer) {
  g_calls += "Echo,";
  answer->BeginPack();
  answer->AddField("got");
  const char* text = request != nullptr ? request->GetStr("x") : nullptr;
  answer->AddStr(text != nullptr ? text : "");
  answer->EndPack();
  return 0;
}

// Serves no subscription itself: only its registration is looked at.
class IdleProvider final : public vqx::IServiceProvider {
 public:
  int QueryInterface(const char*, IKnown** out) override {
    if (out != nullptr) *out = nullptr;
    return -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }  // static: outlives every container
  vqx::IPushService* CreatePushService() override { return nullptr; }
};

IdleProvider g_provider;
vqx::IPushServiceContainer* g_container = nullptr;

int RegisterSubscription() {
  const char* path = std::getenv("FAKE_PLUGIN_MSGKIT");
  const char* number = std::getenv("FAKE_PLUGIN_SUBSCRIPTION");
  if (path == nullptr || number == nullptr) return 0;
  void* msgkit = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (msgkit == nullptr) return -1;
  auto new_container = reinterpret_cast<NewPushServiceContainerFn>(dlsym(msgkit, "NewPushServiceContainer"));
  g_container = new_container != nullptr ? new_container(nullptr) : nullptr;
  if (g_container == nullptr) return -1;
  g_container->AddRef();
  return g_container->RegisterProvider(number, &g_provider);
}

}  // namespace

FAKE_EXPORT int GetBizFunctionsInfo(int index, BizFunctionInfo* info) {
  static const char* const kNames[] = {"Echo", "\xb2\xe2\xca\xd4"};  // the second is GBK
  if (index < 0 || index > 1) return 0;
  if (info == nullptr) return 1;
  info->function_no = 100 + index;
  info->version_stamp = 7;
  info->entry = &Echo;
  info->reserved = 0;
  info->name = kNames[index];
  return 1;
}
FAKE_EXPORT const char* GetLibVersion() { return "fake 1"; }
FAKE_EXPORT void SetIKnown(IKnown*) { g_calls += "SetIKnown,"; }
FAKE_EXPORT int OnLoad(const char*) {
  g_calls += "OnLoad,";
  return RegisterSubscription();
}
FAKE_EXPORT int OnStart() {
  g_calls += "OnStart,";
  const char* value = std::getenv("FAKE_PLUGIN_START");
  return value != nullptr ? std::atoi(value) : 0;
}
FAKE_EXPORT void OnStop() { g_calls += "OnStop,"; }
FAKE_EXPORT void OnUnload() {
  g_calls += "OnUnload,";
  if (g_container != nullptr) g_container->Release();
  g_container = nullptr;
}
FAKE_EXPORT const char* FakePluginCalls() { return g_calls.c_str(); }
