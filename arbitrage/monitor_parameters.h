// MonitorParameters: the parsed ArbitrageMonitor request that the scanners price with. One per
// request, owned by the monitor object; read-only while the scanners run.
#pragma once

#include <cstdint>

#include "arbitrage/code_filter.h"
#include "arbitrage/cost_model.h"

struct MonitorParameters {
  int price_type = 0;   // 0: level-0 price for both sides; 1..5: depth n (sell at bid, buy at ask)
  int amount_type = 0;  // depth levels summed for the open amount (0 gives 0)
  int show_amount = 0;  // rows per strategy in the reply
  double riskfree_rate = 0.0;
  OptionFeeRates option_fees;
  FeeRateTable stock_fees;
  FeeRateTable future_fees;  // parsed and logged only
  CodeFilter code_filter;    // the underlyings this request watches (default: all)
  // 0: each sold leg's own margin; 1: the exchanges' combination-strategy margin where the legs form
  // a declared strategy (CombinationMargin), the legs' own margin elsewhere.
  int deposit_rule = 0;
  int64_t min_open_amount = 0;  // rows below this open amount are neither kept nor shown
};
