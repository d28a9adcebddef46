// The check a subscription request passes before msgkit opens it: a subscription whose every cycle
// would answer the same error reply, or whose SleepMs is out of range, is refused at once instead of
// holding a loop thread.
#pragma once

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/pack.h"

// The longest pause between two pushes a subscriber may ask for. A larger SleepMs is refused: a
// subscription that pushes that rarely would also notice its subscriber leave only that late.
inline constexpr int kMaxSleepMs = 60000;

// 0 when the request of a subscription to `function_no` may open. Otherwise -1, with one Error line
// naming the fault (to `parts.log`) and the function's error reply packed into `answer` (when not
// null, not ended). Nothing is queried or priced.
int CheckSubscriptionRequest(const MonitorParts& parts, int function_no, UnpackerInterface* request,
                             PackerInterface* answer);
