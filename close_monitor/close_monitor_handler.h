// The CloseMonitor (2803) handler: one request, one reply (the error reply on failure).
#pragma once

#include "plugin/host_interfaces/pack.h"

// Packs the function's error reply into the reply (the plug-in frame's 2803 error reply).
using CloseMonitorErrorReplyFn = void (*)(PackerInterface* reply);

// `reply` may be null. Answers the monitor's result (0 success); on failure `error_reply` packs the
// reply.
int CloseMonitorHandler(UnpackerInterface* request, PackerInterface* reply, CloseMonitorErrorReplyFn error_reply);
