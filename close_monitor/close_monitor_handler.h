// The CloseMonitor (2803) handler: one request, one reply (the error reply on failure).
#pragma once

#include "plugin/host_interfaces/pack.h"

// `reply` may be null. Answers the monitor's result (0 success).
int CloseMonitorHandler(UnpackerInterface* request, PackerInterface* reply);
