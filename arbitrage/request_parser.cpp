/*
 * Turns one request row into an ArbitrageRequest, taking the fields in a fixed order and stopping
 * at the first that is missing or out of range. The result is then partly filled, so it may be
 * used only when 0 comes back. LeadingInteger and MarkStrategies are also what the scan cache
 * builds its keys with, so a change in how they read text changes which requests share a scan.
 */
#include "arbitrage/request_parser.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "port/int_text.h"
#include "runtime/qz_log.h"

int64_t LeadingInteger(const char* text) { return port::LeadingInt64(text); }

// Only sets marks and clears none, so the caller passes an array that starts all false. Blanks are
// not trimmed: "1, 2" marks only 1, as the piece " 2" is two characters long.
void MarkStrategies(const std::string& plan_types, bool marked[kStrategyCount]) {
  size_t start = 0;
  // With "11,2" the first piece has length 2 and is skipped, the second marks 2, and start becomes
  // 5, past the size of 4, which ends the loop.
  while (start <= plan_types.size()) {
    size_t comma = plan_types.find(',', start);
    if (comma == std::string::npos) comma = plan_types.size();
    if (comma - start == 1) {
      int index = StrategyIndexOf(plan_types[start]);
      if (index >= 0) marked[index] = true;
    }
    start = comma + 1;
  }
}

namespace {

constexpr const char* kPrefix = "[CStockOptionArbiMonitor::arbitrageMonitor]";

int Fail(const char* message) {
  qzWriteError(CQZLog::Instance(), "%s%s", kPrefix, message);
  return -1;
}

// A price or amount type: 0 to 5 (taken as unsigned, so negatives fail too).
bool ValidDepth(int64_t value) { return value >= 0 && value <= 5; }

}  // namespace

int ParseArbitrageRequest(UnpackerInterface* request, ArbitrageRequest* out) {
  CQZLog* log = CQZLog::Instance();
  MonitorParameters& params = out->params;
  if (request == nullptr || request->GetRowCount() <= 0) return Fail("没有输入记录。");

  const char* price_type = request->GetStr("price_type");
  if (price_type == nullptr) return Fail("未解析到计算价格类型。");
  int64_t value = LeadingInteger(price_type);
  if (!ValidDepth(value)) return Fail("计算价格类型的参数值不正确。");
  params.price_type = static_cast<int>(value);

  const char* amount_type = request->GetStr("amount_type");
  if (amount_type == nullptr) return Fail("未解析到份数统计类型。");
  value = LeadingInteger(amount_type);
  if (!ValidDepth(value)) return Fail("份数统计类型的参数值不正确。");
  params.amount_type = static_cast<int>(value);

  const char* show_amount = request->GetStr("show_amount");
  if (show_amount == nullptr) return Fail("未解析到显示行数。");
  value = LeadingInteger(show_amount);
  // Any int is accepted; a text beyond the int range is refused rather than wrapped.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    return Fail("显示行数的参数值不正确。");
  }
  params.show_amount = static_cast<int>(value);

  const char* plan_type = request->GetStr("invest_plan_type");
  if (plan_type == nullptr) return Fail("未解析到方案类别。");
  out->invest_plan_type = plan_type;

  params.riskfree_rate = request->GetDouble("riskfree_rate");
  // NaN or infinity becomes 0 here and in the cache key alike, so such requests share the entry of
  // a zero rate.
  if (!std::isfinite(params.riskfree_rate)) params.riskfree_rate = 0.0;

  const char* stock_fee = request->GetStr("stock_fee_rate");
  // A missing fee field does not fail the request: it is parsed as empty text, and the copy also
  // feeds the summary line below.
  const std::string stock_text = stock_fee != nullptr ? stock_fee : "";
  ParseFeeRateGroups(stock_text, params.stock_fees);
  if (stock_fee != nullptr) qzWriteDebug(log, " stock fee rate = %s", stock_fee);

  const char* opkt_fee = request->GetStr("opkt_fee_rate");
  const std::string opkt_text = opkt_fee != nullptr ? opkt_fee : "";
  SetOpktFee(opkt_text, params.option_fees);
  if (opkt_fee != nullptr) qzWriteDebug(log, " opkt fee rate = %s", opkt_fee);

  const char* future_fee = request->GetStr("future_fee_rate");
  const std::string future_text = future_fee != nullptr ? future_fee : "";
  ParseFeeRateGroups(future_text, params.future_fees);

  qzWriteDebug(log, "[arbitrageMonitor]期权套利监控参数:[%d][%d][%d][%s][%f][%s][%s][%s] ", params.price_type,
               params.amount_type, params.show_amount, out->invest_plan_type.c_str(), params.riskfree_rate,
               stock_text.c_str(), opkt_text.c_str(), future_text.c_str());

  // Opt-in fields; absent, they keep today's answer.
  if (const char* rule = request->GetStr("deposit_rule"); rule != nullptr) {
    // Text without leading digits reads as 0 and so selects rule 0, while "2" is refused.
    value = LeadingInteger(rule);
    if (value != 0 && value != 1) return Fail("保证金计算规则的参数值不正确。");
    params.deposit_rule = static_cast<int>(value);
  }
  if (const char* least = request->GetStr("min_open_amount"); least != nullptr) {
    params.min_open_amount = LeadingInteger(least);
  }

  const char* code_filter = request->GetStr("code_filter");
  // Keeps an absent filter apart from one sent empty.
  out->has_code_filter = code_filter != nullptr;
  if (code_filter != nullptr) {
    out->code_filter = code_filter;
    params.code_filter = CodeFilter(out->code_filter);
  }

  MarkStrategies(out->invest_plan_type, out->marked);
  return 0;
}
