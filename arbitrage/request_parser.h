// Reads an ArbitrageMonitor (9701) request: the checked parameters, the fee texts parsed into rate
// tables, the strategies marked in invest_plan_type and the code filter.
#pragma once

#include <cstdint>
#include <string>

#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity.h"
#include "plugin/host_interfaces/pack.h"

struct ArbitrageRequest {
  MonitorParameters params;
  std::string invest_plan_type;
  bool marked[kStrategyCount] = {};  // by StrategyIndexOf
  bool has_code_filter = false;
  std::string code_filter;  // the text as sent; params.code_filter holds what it selects
};

// Leading decimal conversion of a request text: optional blanks and sign, then digits up to the first
// non-digit; non-numeric text gives 0. Saturates instead of overflowing (port::LeadingInt64).
int64_t LeadingInteger(const char* text);

// Marks every piece of `plan_types` split at ',' that is exactly a strategy code.
void MarkStrategies(const std::string& plan_types, bool marked[kStrategyCount]);

// Parses steps 3 to 10 and 12 of a request, and the opt-in deposit_rule (0 or 1, else refused) and
// min_open_amount. 0, or -1 after one Error line naming what is wrong.
int ParseArbitrageRequest(UnpackerInterface* request, ArbitrageRequest* out);
