/*
 * Checks a request's fields against a table of rules, one schema per function. CheckRequest finds
 * the schema, walks its rules in table order, looks up the field for each rule and passes it to
 * CheckField, which tests first the type letter and then the value. The first failure comes back
 * as a sentence, and an empty string means the request passes. The table is built once and then
 * only read.
 */
#include "platform/host/request_schema.h"
#include "port/int_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace arbihost {

namespace {

constexpr long long kNoRange = 1;  // min 1, max 0: no range
constexpr long long kNoMax = 0;

// Shared by the functions that push periodically. It has no range, so CheckField accepts every
// whole number that fits in 32 bits.
const FieldRule kSleepMs = {"SleepMs", FieldKind::kInteger, false, kNoRange, kNoMax, "500", "1000",
                            "milliseconds between two pushes; below 500 counts as 500, above 60000 is refused"};

// The order of the rules decides which reason is reported when several fields are bad. The
// heading, name, example and default of each entry are also searched for in README by the schema
// test, so a change here needs the same change there.
std::vector<FunctionSchema> BuildSchemas() {
  return {
      {9701,
       "ArbitrageMonitor",
       {
           kSleepMs,
           {"price_type", FieldKind::kInteger, true, 0, 5, "", "1",
            "quote price used: 0 the last price for both sides, n the n-th bid (selling leg) or ask (buying leg)"},
           {"amount_type", FieldKind::kInteger, true, 0, 5, "", "3",
            "order-book levels summed for the open amount (0 gives 0)"},
           {"show_amount", FieldKind::kInteger, true, kNoRange, kNoMax, "", "5", "rows shown per strategy"},
           {"invest_plan_type", FieldKind::kText, true, kNoRange, kNoMax, "", "1,2,3,5,6,7,8",
            "strategies, comma-separated: 1 vertical, 2 butterfly, 3 condor, 5 price deviation, 6 parity, 7 box, "
            "8 rolling (other pieces are ignored)"},
           {"riskfree_rate", FieldKind::kNumber, false, kNoRange, kNoMax, "0", "0.015",
            "annual rate as a fraction, for the interest on margin deposits"},
           {"opkt_fee_rate", FieldKind::kText, false, kNoRange, kNoMax, "(all 0)", "2|2.5|0.3|0.3",
            "option fees per contract fee0|fee1|fee2|fee3: class 01 pays fee0+fee2, class 02 fee1+fee3"},
           {"stock_fee_rate", FieldKind::kText, false, kNoRange, kNoMax, "(all 0)",
            "0.0003|0.001|0.00002|0|0|0,0.0003|0.001|0|0|0|0",
            "stock fee rates per traded value: six rates a0..a5 for market 1, a comma, six b0..b5 for market 2"},
           {"future_fee_rate", FieldKind::kText, false, kNoRange, kNoMax, "(all 0)", "0|0|0|0|0|0,0|0|0|0|0|0",
            "same form as stock_fee_rate; read, used by no figure"},
           {"code_filter", FieldKind::kText, false, kNoRange, kNoMax, "(the whole board)", "510050,510300",
            "underlying codes this request scans, comma-separated; each request has its own, and none rebuilds "
            "the combinations"},
           {"deposit_rule", FieldKind::kInteger, false, 0, 1, "0", "1",
            "margin of the sold legs: 0 each leg's own, 1 the exchanges' combination-strategy margin where the "
            "legs form a declared strategy"},
           {"min_open_amount", FieldKind::kInteger, false, kNoRange, kNoMax, "0", "10",
            "rows whose open amount is below it are neither shown nor counted toward show_amount"},
           {"push_mode", FieldKind::kText, false, kNoRange, kNoMax, "(every SleepMs)", "change",
            "change: pushed as soon as the result changes (at most once per min_interval_ms), and at least "
            "every SleepMs; anything else pushes every SleepMs"},
           {"min_interval_ms", FieldKind::kInteger, false, kNoRange, kNoMax, "50", "50",
            "with push_mode=change, the least time between two cycles (negative counts as 0)"},
       }},
      {2802, "CalYieldMonitor", {kSleepMs}},
      {2803,
       "CloseMonitor",
       {
           kSleepMs,
           {"operator_no", FieldKind::kInteger, true, kNoRange, kNoMax, "", "7",
            "the operator whose trade instances are shown"},
           {"price_type", FieldKind::kInteger, true, 0, 5, "", "1", "quote price used, as for 9701"},
       }},
      {2804,
       "CustomMonitor",
       {
           kSleepMs,
           {"operator_no", FieldKind::kInteger, true, kNoRange, kNoMax, "", "7",
            "the operator whose custom plans are shown"},
           {"price_type", FieldKind::kInteger, true, 0, 5, "", "1", "quote price used, as for 9701"},
           {"amount_type", FieldKind::kInteger, true, 1, 5, "", "1",
            "order-book levels summed for the amount that can be opened (0 is refused here)"},
       }},
      {2805,
       "stkopt_calculate_index",
       {
           {"operator_no", FieldKind::kInteger, true, 1, 2147483647, "", "7",
            "the operator whose positions are totalled"},
           {"risk_type", FieldKind::kInteger, true, 1, 2147483647, "", "1",
            "passed to the table service 5016 unchanged"},
       }},
  };
}

// Only an optional minus and digits: the plug-in's leading-digits reading then sees the same number.
bool WholeNumber(const std::string& text, long long* value) {
  // Looks for the minus at position 0 only. For "-5" the digits start at 1; a lone "-" and an
  // empty text fail the size check, and "+5" or " 5" fail the digit check.
  const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  int64_t number = 0;
  // Digits alone are not enough: 99999999999 does not fit in 32 bits, so CheckField reports it as
  // not a whole number. On failure *value is left as it was.
  if (!port::ParseWholeInt64(text, INT32_MIN, INT32_MAX, &number)) return false;
  *value = number;
  return true;
}

// The whole text must be one number: for "1.5%" strtod stops at the percent sign, so `end` falls
// short of the text's end.
bool FiniteNumber(const std::string& text) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it, so an old value would refuse a good
  // number. With it cleared, 1e999 is refused for ERANGE.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // isfinite is needed as well, because strtod reads "inf" and "nan" without setting errno.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Returns an empty string when the field fits the rule. The type letter is tested first, so a D
// field holding "1" is refused for an integer rule although its value would do.
std::string CheckField(const FieldRule& rule, const arbi::pack::RequestField& field) {
  const std::string name = rule.name;
  const std::string quoted = "'" + field.value + "'";
  switch (rule.kind) {
    case FieldKind::kInteger: {
      if (field.type != 'I' && field.type != 'S') {
        return name + ": type " + std::string(1, field.type) + " cannot carry a whole number (use I or S)";
      }
      long long value = 0;
      if (!WholeNumber(field.value, &value)) return name + ": " + quoted + " is not a whole number";
      // The first comparison switches the range off for kNoRange and kNoMax, as 1 <= 0 is false.
      // Both bounds are inclusive: with 0 to 5, "5" passes and "6" is reported.
      if (rule.min <= rule.max && (value < rule.min || value > rule.max)) {
        return name + ": " + quoted + " is out of range (" + std::to_string(rule.min) + " to " +
               std::to_string(rule.max) + ")";
      }
      return "";
    }
    case FieldKind::kNumber:
      if (field.type == 'C') return name + ": type C cannot carry a number (use D, I or S)";
      if (!FiniteNumber(field.value)) return name + ": " + quoted + " is not a number";
      return "";
    // Only the letter is tested. An empty text passes, even for a required field, since required
    // means present.
    case FieldKind::kText:
      if (field.type == 'C') return name + ": type C holds one character, not a text (use S)";
      return "";
  }
  return "";
}

}  // namespace

// Built on the first call; the language makes that initialization thread-safe. The reference stays
// valid until the program's static objects are destroyed.
const std::vector<FunctionSchema>& RequestSchemas() {
  static const std::vector<FunctionSchema> schemas = BuildSchemas();
  return schemas;
}

// Goes by the rules and not by the request, so fields without a rule are not looked at. For 9701
// with SleepMs alone, the optional SleepMs is checked first and then price_type is reported
// missing.
std::string CheckRequest(int function_no, const std::vector<arbi::pack::RequestField>& fields) {
  for (const FunctionSchema& schema : RequestSchemas()) {
    if (schema.function_no != function_no) continue;
    for (const FieldRule& rule : schema.fields) {
      const arbi::pack::RequestField* given = nullptr;
      for (const auto& field : fields) {
        // Runs on after a match, so when a name is given twice the last field is the one checked.
        if (field.name == rule.name) given = &field;
      }
      if (given == nullptr) {
        if (rule.required) return std::string(rule.name) + ": required by " + std::to_string(function_no) + " (" +
                                  schema.name + "), missing";
        // An optional field may be absent; there is no value to check.
        continue;
      }
      if (std::string why = CheckField(rule, *given); !why.empty()) return why;
    }
    return "";
  }
  return "";
}

}  // namespace arbihost
