#include "custom_monitor/custom_monitor_handler.h"

#include <string>

#include "custom_monitor/stock_option_custom_arbi_monitor.h"
#include "plugin/error_reply.h"

int CustomMonitorHandler(UnpackerInterface* request, ICallContext* context, PackerInterface* reply) {
  std::string error;
  CStockOptionCustomArbiMonitor monitor;
  int result = monitor.ParseMonitorParameter(&error, request);
  if (result != 0) {
    PackCustomMonitorParseErrorReply(reply, error.c_str());
    return result;
  }
  error.clear();
  result = monitor.arbitrageMonitor(&error);
  if (result != 0) {
    PackCustomMonitorEvalErrorReply(reply, result, error.c_str());
    return result;
  }
  monitor.PackReturnMsg(reply, context != nullptr ? context->GetPackService() : nullptr);
  return 0;
}
