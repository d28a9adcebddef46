// stkopt_calculate_index (2805): the Greeks of every position of an operator's trade instances,
// weighted by holding and summed per instance, with long, short and stock market values.
#pragma once

#include <string>

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"
#include "risk_index/position_risk.h"

// Reads operator_no and risk_type from `request`, queries the positions through `parts.fetch` (no
// fetch: the database error) and packs
// one answer row per instance (ascending id) with a nested stock_detail pack of its positions; the
// answer pack is begun and left open. 0; kRiskIndexDatabaseError with nothing packed, an Error line
// and *database_error (when not null) set to the database's text when the query fails (the caller
// answers the error reply); -1 with nothing packed when request, answer or context is missing or a
// parameter is not above 0.
// Lines go to `parts.log`. Runs on the calling thread; every record is the call's own.
inline constexpr int kRiskIndexDatabaseError = -2;
int CalcuRiskIndex(UnpackerInterface* request, ICallContext* context, PackerInterface* answer,
                   const MonitorParts& parts, std::string* database_error = nullptr);

// Asks the table service (5016) for the Greeks, theoretical and last price of `inter_code` through
// `context`, stores them in `position` and adds its holding values to `instance`. 0, or -1 when the
// service caller has no context (the position keeps zeros). Lines go to `log`.
int GetRiskIndex(ICallContext* context, PositionRisk& position, InstanceRisk& instance, const char* inter_code,
                 int risk_type, CQZLog* log);
