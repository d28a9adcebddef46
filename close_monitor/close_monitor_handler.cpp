#include "close_monitor/close_monitor_handler.h"

#include "close_monitor/stock_option_close_monitor.h"

int CloseMonitorHandler(UnpackerInterface* request, PackerInterface* reply, CloseMonitorErrorReplyFn error_reply) {
  CStockOptionCloseMonitor monitor;
  const int result = monitor.closeMonitor(request, reply);
  if (result != 0 && error_reply != nullptr) error_reply(reply, result, monitor.database_error());
  monitor.ClearResults();
  return result;
}
