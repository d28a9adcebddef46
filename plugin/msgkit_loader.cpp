/*
 * Binds to msgkit.dll at call time: one helper loads the library and finds an export, and three
 * callers cast the pointer to its signature and call it. A null from the helper is already logged,
 * so they only pass the failure on.
 */
#include "plugin/msgkit_loader.h"

#include "port/library.h"
#include "runtime/qz_log.h"

namespace {

// The export `symbol` of a fresh load of msgkit.dll, or null (logged).
void* ResolveMsgkit(const char* symbol, const char* missing_text) {
  // The handle is not kept or freed: the objects made through these exports run code inside the
  // library and need it to stay loaded.
  void* library = port::LoadLibrary("msgkit.dll");
  if (library == nullptr) {
    qzWriteError(CQZLog::Instance(), "加载msgkit.dll失败[%d]", port::LastLoadError());
    return nullptr;
  }
  void* function = port::GetProcAddress(library, symbol);
  // The text goes in as an argument, not as the format, so a percent sign in it would print as is.
  if (function == nullptr) qzWriteError(CQZLog::Instance(), "%s", missing_text);
  return function;
}

}  // namespace

vqx::IBroker* LoadNewBroker() {
  auto function = reinterpret_cast<NewBrokerFn>(
      ResolveMsgkit("NewBroker", "[NewBroker]从msgkit.dll获取NewBroker函数失败!"));
  return function != nullptr ? function(0) : nullptr;
}

vqx::IPushServiceContainer* LoadNewPushServiceContainer(vqx::IBroker* broker) {
  auto function = reinterpret_cast<NewPushServiceContainerFn>(ResolveMsgkit(
      "NewPushServiceContainer", "[NewPushServiceContainer]从msgkit.dll获取NewPushServiceContainer函数失败!"));
  return function != nullptr ? function(broker) : nullptr;
}

int CallBizFunctionProxy(ICallContext* context, int function_no, UnpackerInterface* request,
                         PackerInterface* answer, vqx::IBroker* broker) {
  auto function = reinterpret_cast<BizFunctionProxyFn>(
      ResolveMsgkit("BizFunctionProxy", "[BizFunctionProxy]从msgkit.dll获取BizFunctionProxy函数失败!"));
  return function != nullptr ? function(context, function_no, request, answer, broker) : -1;
}
