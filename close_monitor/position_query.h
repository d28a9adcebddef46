// The position query of one plan type and operator: every position of the operator's trade instances
// of that plan type, with the security's market, code, type and contract multiplier.
#pragma once

#include <cstdint>
#include <string>

// `plan_type` is one of the fixed plan type codes ("1".."8"); the operator number is pasted as a
// formatted integer, so no request text ever reaches the SQL.
std::string BuildPositionQuery(char plan_type, int32_t operator_no);
