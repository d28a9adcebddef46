/*
 * Decides whether a subscription may open. The requested pause is checked first, for every
 * function number; then the request runs through the parser of the function it names. A refusal
 * packs an error reply into the answer and returns -1, and a number with no parser here passes
 * once its pause is in range.
 */
#include "plugin/subscription_check.h"

#include <string>

#include "arbitrage/request_parser.h"
#include "close_monitor/stock_option_close_monitor.h"
#include "custom_monitor/stock_option_custom_arbi_monitor.h"
#include "plugin/error_reply.h"
#include "runtime/qz_log.h"

namespace {

// The SleepMs text as the loop will read it; answers false when it is above the maximum.
bool SleepMsInRange(UnpackerInterface* request, int64_t* requested) {
  // A null request or null text counts as 0. Only the upper bound is tested, so 60000 passes,
  // 60001 is refused, and zero or a negative value passes.
  const char* text = request == nullptr ? nullptr : request->GetStr("SleepMs");
  *requested = text == nullptr ? 0 : LeadingInteger(text);
  return *requested <= kMaxSleepMs;
}

void PackRefusal(int function_no, PackerInterface* answer, const char* text) {
  // Function 2804 carries its error in differently named fields from the other functions, so the
  // number picks the pair.
  if (function_no == 2804) {
    PackErrorReply(answer, "error_code", "error_msg", kParseErrorCode, text);
  } else {
    PackErrorReply(answer, "error_no", "error_info", kParseErrorCode, text);
  }
}

}  // namespace

int CheckSubscriptionRequest(const MonitorParts& parts, int function_no, UnpackerInterface* request,
                             PackerInterface* answer) {
  CQZLog* log = parts.log;
  int64_t sleep_ms = 0;
  if (!SleepMsInRange(request, &sleep_ms)) {
    const std::string text = "SleepMs " + std::to_string(sleep_ms) + " is above the maximum of " +
                             std::to_string(kMaxSleepMs) + " ms";
    qzWriteError(log, "[CheckSubscriptionRequest]function %d refused: %s", function_no, text.c_str());
    PackRefusal(function_no, answer, text.c_str());
    return -1;
  }
  // The monitors' own parsers (each logs its own Error line); they read the request only.
  switch (function_no) {
    case 9701: {
      ArbitrageRequest parsed;
      if (ParseArbitrageRequest(request, &parsed) == 0) return 0;
      PackArbitrageErrorReply(answer);
      return -1;
    }
    case 2803: {
      CStockOptionCloseMonitor monitor(parts);
      if (monitor.CheckRequest(request) == 0) return 0;
      PackCloseMonitorErrorReply(answer);
      return -1;
    }
    case 2804: {
      CStockOptionCustomArbiMonitor monitor(parts);
      // The parser fills this text, and the reply passes it on to the subscriber.
      std::string error;
      if (monitor.ParseMonitorParameter(&error, request) == 0) return 0;
      PackCustomMonitorParseErrorReply(answer, error.c_str());
      return -1;
    }
    default:
      return 0;
  }
}
