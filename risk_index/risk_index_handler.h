// The stkopt_calculate_index (2805) handler: the Greeks of an operator's positions, per trade instance.
#pragma once

#include <string>

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

// Packs the plug-in frame's database error reply with the database's text.
using RiskIndexDatabaseErrorReplyFn = void (*)(PackerInterface* answer, const std::string& database_text);

// Computes over `parts` and answers the risk index result (0 success; the request wrapper ignores
// it). When the database cannot answer, `database_error_reply` packs the answer.
int RiskIndexHandler(const MonitorParts& parts, ICallContext* context, UnpackerInterface* request,
                     PackerInterface* answer, RiskIndexDatabaseErrorReplyFn database_error_reply);
