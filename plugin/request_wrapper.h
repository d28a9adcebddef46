// The request wrapper that every registered entry runs first: refuses an empty packet, opens the
// nested "in_param" pack when there is one, calls the row's handler and answers 0 whatever the
// handler answered. Any thread may call the entries; they keep no state between calls.
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

// A row's handler: (call context, function number, chosen request, answer) -> result.
using RequestHandler = int (*)(ICallContext* context, int function_no, UnpackerInterface* request,
                               PackerInterface* answer);

// The wrapper's steps for the row `name`/`function_no`. Always 0; no exception leaves it.
int WrapRequest(const char* name, int function_no, RequestHandler handler, ICallContext* context,
                UnpackerInterface* request, PackerInterface* answer);

// The entries of the five registry rows.
int ArbitrageMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
int CalYieldMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
int CloseMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
int CustomMonitorEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
int RiskIndexEntry(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
