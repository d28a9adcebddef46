#include "close_monitor/close_monitor_handler.h"

#include "close_monitor/stock_option_close_monitor.h"
#include "plugin/error_reply.h"

int CloseMonitorHandler(UnpackerInterface* request, PackerInterface* reply) {
  CStockOptionCloseMonitor monitor;
  const int result = monitor.closeMonitor(request, reply);
  if (result == CStockOptionCloseMonitor::kCloseMonitorDatabaseError) {
    PackDatabaseErrorReply(reply, monitor.database_error());
  } else if (result != 0) {
    PackCloseMonitorErrorReply(reply);
  }
  monitor.ClearResults();
  return result;
}
