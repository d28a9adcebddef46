/*
 * Builds a monitor for one call and, on failure, hands its database text to error_reply before
 * ClearResults runs; a null error_reply is skipped.
 */
#include "close_monitor/close_monitor_handler.h"

#include "close_monitor/stock_option_close_monitor.h"

int CloseMonitorHandler(const MonitorParts& parts, UnpackerInterface* request, PackerInterface* reply,
                        CloseMonitorErrorReplyFn error_reply) {
  CStockOptionCloseMonitor monitor(parts);
  const int result = monitor.closeMonitor(request, reply);
  if (result != 0 && error_reply != nullptr) error_reply(reply, result, monitor.database_error());
  monitor.ClearResults();
  return result;
}
