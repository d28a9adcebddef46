/*
 * Runs parsing, evaluation and packing in that order on a monitor built for this one request, and
 * turns a failure of either of the first two into the caller's matching error reply.
 */
#include "custom_monitor/custom_monitor_handler.h"

#include <string>

#include "custom_monitor/stock_option_custom_arbi_monitor.h"

int CustomMonitorHandler(const MonitorParts& parts, UnpackerInterface* request, ICallContext* context,
                         PackerInterface* reply, const CustomMonitorErrorReplies& errors) {
  std::string error;
  CStockOptionCustomArbiMonitor monitor(parts);
  int result = monitor.ParseMonitorParameter(&error, request);
  if (result != 0) {
    if (errors.parse_failed != nullptr) errors.parse_failed(reply, error.c_str());
    return result;
  }
  // Clears what parsing may have left, so an evaluation error carries its own text.
  error.clear();
  result = monitor.arbitrageMonitor(&error);
  if (result != 0) {
    if (errors.evaluation_failed != nullptr) errors.evaluation_failed(reply, result, error.c_str());
    return result;
  }
  monitor.PackReturnMsg(reply, context != nullptr ? context->GetPackService() : nullptr);
  return 0;
}
