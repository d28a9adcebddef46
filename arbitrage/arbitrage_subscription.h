// What one ArbitrageMonitor (9701) subscription keeps from one cycle to the next. Owned by the
// subscription (its push service) and handed to each of its cycles, one cycle at a time.
#pragma once

#include <string>

struct ArbitrageSubscription {
  // The code_filter text of the last cycle that sent one ("" before any): a change is logged once.
  std::string code_filter;
};
