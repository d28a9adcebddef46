// The CustomMonitor (2804) handler: one request, one reply (the error reply on failure).
#pragma once

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

// The plug-in frame's two 2804 error replies, packed with the monitor's text.
struct CustomMonitorErrorReplies {
  void (*parse_failed)(PackerInterface* reply, const char* monitor_text) = nullptr;
  void (*evaluation_failed)(PackerInterface* reply, int result, const char* monitor_text) = nullptr;
};

// Runs one request on a monitor over `parts`. `reply` may be null. Answers 0 on success, else the
// failing step's result (the reply then holds the matching error reply of `errors`).
int CustomMonitorHandler(const MonitorParts& parts, UnpackerInterface* request, ICallContext* context,
                         PackerInterface* reply, const CustomMonitorErrorReplies& errors);
