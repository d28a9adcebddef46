// A stand-in plug-in for the host's own tests: two functions, and OnStart answering the value of
// FAKE_PLUGIN_START (0 when unset). FakePluginCalls lists the entry points called so far.
#include <cstdlib>
#include <string>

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
  return 0;
}
FAKE_EXPORT int OnStart() {
  g_calls += "OnStart,";
  const char* value = std::getenv("FAKE_PLUGIN_START");
  return value != nullptr ? std::atoi(value) : 0;
}
FAKE_EXPORT void OnStop() { g_calls += "OnStop,"; }
FAKE_EXPORT void OnUnload() { g_calls += "OnUnload,"; }
FAKE_EXPORT const char* FakePluginCalls() { return g_calls.c_str(); }
