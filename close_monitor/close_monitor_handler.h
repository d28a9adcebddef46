// The CloseMonitor (2803) handler: one request, one reply (the error reply on failure).
#pragma once

#include <string>

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/pack.h"

// Packs the function's error reply for the monitor's `result` into the reply (the plug-in frame's
// 2803 error replies); `database_text` is the database's text when the result is
// CStockOptionCloseMonitor::kCloseMonitorDatabaseError, else empty.
using CloseMonitorErrorReplyFn = void (*)(PackerInterface* reply, int result, const std::string& database_text);

// Runs one request on a monitor over `parts`. `reply` may be null. Answers the monitor's result
// (0 success); on failure `error_reply` packs the reply.
int CloseMonitorHandler(const MonitorParts& parts, UnpackerInterface* request, PackerInterface* reply,
                        CloseMonitorErrorReplyFn error_reply);
