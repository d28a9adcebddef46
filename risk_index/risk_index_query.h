// The position query of the risk index: every position of an operator's trade instances with its
// security, plan and contract multiplier, ordered by instance id.
#pragma once

#include <string>

// The SQL for `operator_no` (written as a decimal integer; no request text enters the query).
std::string BuildRiskIndexQuery(int operator_no);
