/*
 * Takes each registered entry through WrapRequest, which picks the request to use and calls one of
 * two handlers. Four entries share SubscriptionHandler, which validates the request and then
 * passes it on with the broker; the fifth calls RiskIndexHandler and involves no broker. The
 * handler's result is dropped, so callers learn of a failure from the answer pack or the log, not
 * from the return value.
 */
#include "plugin/request_wrapper.h"

#include "plugin/error_reply.h"
#include "plugin/msgkit_loader.h"
#include "plugin/plugin_context.h"
#include "plugin/subscription_check.h"
#include "risk_index/risk_index_handler.h"
#include "runtime/qz_log.h"

namespace {

// Releases the unpacker made over "in_param" when the call ends.
struct OwnedRequest {
  UnpackerInterface* unpacker = nullptr;
  ~OwnedRequest() {
    if (unpacker != nullptr) unpacker->Release();
  }
};

// The check runs first and is given the answer to fill, so a refused request never gets as far as
// the broker; the -1 goes no further than WrapRequest.
int SubscriptionHandler(ICallContext* context, int function_no, UnpackerInterface* request,
                        PackerInterface* answer) {
  const PluginContext& plugin = ProcessPluginContext();
  if (CheckSubscriptionRequest(plugin.ForMonitors(), function_no, request, answer) != 0) return -1;  // not opened
  return CallBizFunctionProxy(context, function_no, request, answer, plugin.broker);
}

int RiskIndexRowHandler(ICallContext* context, int /*function_no*/, UnpackerInterface* request,
                        PackerInterface* answer) {
  return RiskIndexHandler(ProcessPluginContext().ForMonitors(), context, request, answer, &PackDatabaseErrorReply);
}

}  // namespace

int WrapRequest(const char* name, int function_no, RequestHandler handler, ICallContext* context,
                UnpackerInterface* request, PackerInterface* answer) {
  try {
    if (request == nullptr || request->IsEmpty() != 0) {
      qzWriteError(CQZLog::Instance(), "[%s]传入的数据包为空!", name);
      return 0;
    }
    int length = 0;
    const void* in_param = request->GetRaw("in_param", &length);
    // An in_param of length 0 counts as absent, so the outer request goes to the handler
    // unchanged.
    if (in_param == nullptr || length < 1) {
      handler(context, function_no, request, answer);
      return 0;
    }
    // A null context leaves packs null, which ends in the refusal below rather than in a crash.
    IPackService* packs = context != nullptr ? context->GetPackService() : nullptr;
    // Declared outside the if so that the unpacker lives through the handler call and is released
    // even when the handler throws.
    OwnedRequest nested;
    if (packs != nullptr) nested.unpacker = packs->GetUnPacker(in_param, length);
    if (nested.unpacker == nullptr) {
      // A handler cannot work without a request: refuse instead of handing it null.
      qzWriteError(CQZLog::Instance(), "[%s]in_param is not a valid pack (length %d)", name, length);
      return 0;
    }
    handler(context, function_no, nested.unpacker, answer);
  } catch (...) {
    qzWriteError(CQZLog::Instance(), "[%s]request handler failed with an exception", name);
  }
  return 0;
}

// The number travels on to the check and the broker call, while the name appears only in log
// lines.
int ArbitrageMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return WrapRequest("ArbitrageMonitor", 9701, &SubscriptionHandler, context, request, answer);
}

int CalYieldMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return WrapRequest("CalYieldMonitor", 2802, &SubscriptionHandler, context, request, answer);
}

int CloseMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return WrapRequest("CloseMonitor", 2803, &SubscriptionHandler, context, request, answer);
}

int CustomMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return WrapRequest("CustomMonitor", 2804, &SubscriptionHandler, context, request, answer);
}

int RiskIndexEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return WrapRequest("stkopt_calculate_index", 2805, &RiskIndexRowHandler, context, request, answer);
}
