// The stkopt_calculate_index (2805) handler: the Greeks of an operator's positions, per trade instance.
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

// Answers the risk index result (0 success); the request wrapper ignores it.
int RiskIndexHandler(ICallContext* context, UnpackerInterface* request, PackerInterface* answer);
