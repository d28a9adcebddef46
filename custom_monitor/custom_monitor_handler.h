// The CustomMonitor (2804) handler: one request, one reply (the error reply on failure).
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

// `reply` may be null. Answers 0 on success, else the failing step's result.
int CustomMonitorHandler(UnpackerInterface* request, ICallContext* context, PackerInterface* reply);
