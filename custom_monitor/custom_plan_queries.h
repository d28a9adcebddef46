// The three queries of the custom monitor. Only integers are pasted into them.
#pragma once

#include <cstdint>
#include <string>

std::string BuildCustomPlanQuery(int32_t operator_no);
std::string BuildPlanStockLegQuery(int32_t plan_id);
std::string BuildPlanOptionLegQuery(int32_t plan_id);
