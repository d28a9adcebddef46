/*
 * Turns fee rate texts into numbers and computes fees, margin deposits and the interest on them.
 * Parsing fills the rate structures first; the fee functions then only read them. The deposit of a
 * contract is stored in the contract itself, where the interest calculation picks it up, so it
 * must be computed beforehand. Unusable numbers and unknown codes mostly end as 0 rather than as
 * an error.
 */
#include "arbitrage/cost_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/qz_log.h"

// Fields count from 0. The result is a view into text, which must outlive it. A missing field and
// an empty one look the same: in "a||b", fields 1 and 3 both come back empty.
std::string_view TextField(std::string_view text, char separator, int n) {
  if (n < 0) return {};
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) return {};
    start = pos + 1;
  }
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

double LeadingNumber(std::string_view field) {
  if (field.empty()) return 0.0;
  // strtod needs a terminating null, which a view into a longer text lacks. It stops at the first
  // character that does not fit, so "1.5x" gives 1.5 and "x" gives 0.
  const std::string copy(field);
  const double value = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(value) ? value : 0.0;
}

void SetOpktFee(std::string_view text, OptionFeeRates& rates) {
  // Reset before the empty check, so that no rates of an earlier text survive.
  rates = OptionFeeRates{};
  if (text.empty()) return;
  rates.fee0 = LeadingNumber(TextField(text, '|', 0));
  rates.fee1 = LeadingNumber(TextField(text, '|', 1));
  rates.fee2 = LeadingNumber(TextField(text, '|', 2));
  rates.fee3 = LeadingNumber(TextField(text, '|', 3));
  qzWriteDebug(CQZLog::Instance(), "[SetOpktFee]%f,%f,%f,%f", rates.fee0, rates.fee1, rates.fee2, rates.fee3);
}

void ParseFeeRateGroups(std::string_view text, FeeRateTable& table) {
  // A comma parts the two groups and '|' the rates within one; without a comma the second group's
  // rates are all 0.
  table.group1.text = std::string(TextField(text, ',', 0));
  table.group2.text = std::string(TextField(text, ',', 1));
  AnalysisRate(table.group1);
  AnalysisRate(table.group2);
}

void AnalysisRate(FeeRateGroup& group) {
  group.rate.fill(0.0);
  if (group.text.empty()) return;
  for (int k = 0; k < 6; ++k) group.rate[k] = LeadingNumber(TextField(group.text, '|', k));
  const auto& r = group.rate;
  qzWriteDebug(CQZLog::Instance(), "[AnalysisRate]%f,%f,%f,%f,%f,%f", r[0], r[1], r[2], r[3], r[4], r[5]);
}

double OptionFee(const OptionFeeRates& rates, std::string_view fee_class, int unit) {
  if (fee_class == "01") return (rates.fee0 + rates.fee2) * unit;
  if (fee_class == "02") return (rates.fee1 + rates.fee3) * unit;
  return 0.0;
}

double CalcOpktFee(const OptionFeeRates& rates, std::string_view fee_class, int unit) {
  const double fee = OptionFee(rates, fee_class, unit);
  const std::string cls(fee_class);
  qzWriteDebug(CQZLog::Instance(), "[CalcOpktFee]%s,%f", cls.c_str(), fee);
  return fee;
}

double CalcStockFee(const FeeRateTable& rates, std::string_view market, std::string_view direction, int unit,
                    double price) {
  const double value = unit * price;
  const bool buy = direction == "1";
  const bool sell = direction == "2";
  // Any other direction is charged nothing, whatever the market.
  if (!buy && !sell) return 0.0;
  if (market == "1") {
    const auto& a = rates.group1.rate;
    double sum = a[0] + a[3] + a[5] + a[4] + a[2];
    // Index 1 is charged on sales only, in both markets; index 2 counts in market "1" alone.
    if (sell) sum += a[1];
    return value * sum;
  }
  if (market == "2") {
    const auto& b = rates.group2.rate;
    double sum = b[0] + b[3] + b[5] + b[4];
    if (sell) sum += b[1];
    return value * sum;
  }
  return 0.0;
}

double GetSktoptDeposit(OptionContract* contract) {
  if (contract == nullptr) return 0.0;
  contract->deposit = 0.0;
  const double k = contract->exercise_price;
  const double s = contract->en_yesterday_close_price;
  const double p = contract->last_square_price;
  const double m1 = contract->margin_ratio_param1;
  const double m2 = contract->margin_ratio_param2;
  double per_unit = 0.0;
  if (contract->warrant_type == "1") {
    const double out_of_money = std::max(k - s, 0.0);
    // For k = 3.0, s = 2.8, p = 0.05, m1 = 0.12 and m2 = 0.07, the first term is 0.336 - 0.2 =
    // 0.136, so the floor of 0.196 applies and the result is 0.246 per unit.
    per_unit = p + std::max(m1 * s - out_of_money, m2 * s);
  } else if (contract->warrant_type == "2") {
    const double out_of_money = std::max(s - k, 0.0);
    // The floor is taken on the strike here, and the sum is capped at the strike, the most a sold
    // put can lose.
    per_unit = std::min(p + std::max(m1 * s - out_of_money, m2 * k), k);
  } else {
    qzWriteError(CQZLog::Instance(), "[GetSktoptDeposit]期权的类型未知,无法计算保证金");
  }
  contract->deposit = per_unit * contract->multiplier_unit;
  return contract->deposit;
}

// Margin of one whole combination, from strikes in leg order. 0 means that nothing is needed; -1
// means that no combination figure applies, so callers must test the sign before using it as an
// amount.
double CombinationMargin(char strategy, int arbi_type, bool calls, const double* k, int multiplier) {
  const double m = multiplier;
  switch (strategy) {
    case '1':
      // arbi_type 1: bear call spread (sell K1, buy K2) or bull put spread (buy K1, sell K2), credit;
      // 2: bull call spread or bear put spread, debit.
      return arbi_type == 1 ? (k[1] - k[0]) * m : 0.0;
    case '2':
      // The credit spread of the two: calls K1-K2 above / K2-K3 below the upper bound's body, puts
      // the other way round.
      if (arbi_type == 1) return (calls ? k[1] - k[0] : k[2] - k[1]) * m;
      return (calls ? k[2] - k[1] : k[1] - k[0]) * m;
    case '3':
      // Only the vertical sold for a credit needs margin. Calls at 2.8, 2.9, 3.1 and 3.2 with type
      // 1 sell the first and buy the second: 0.1 * 10000 = 1000.
      if (arbi_type == 1) return (calls ? k[1] - k[0] : k[3] - k[2]) * m;
      return (calls ? k[3] - k[2] : k[1] - k[0]) * m;
    case '5':
      // Only the call's upper bound is covered (by the bought shares); a sold put stands alone.
      return calls && arbi_type == 1 ? 0.0 : -1.0;
    case '6':
      return 0.0;  // the sold call is covered by the bought shares
    case '7':
      // Forward (3): sell call 1, buy call 2 and buy put 1, sell put 2: two credit spreads.
      // Reverse (4): two debit spreads.
      return arbi_type == 3 ? 2.0 * (k[2] - k[0]) * m : 0.0;
    default:
      return -1.0;  // rolling: its spreads span two expiry months
  }
}

// Continuous compounding over a 365-day year, with the rate as a fraction; 0 days give a factor of
// 1.
double DepositGrowth(int expiration_days, double riskfree_rate) {
  return std::exp(riskfree_rate * static_cast<double>(expiration_days) / 365.0);
}

double CalcDepositInterest(double deposit, int expiration_days, double riskfree_rate) {
  // A deposit of 4000 at 0.03 over 365 days costs about 121.82.
  return DepositGrowth(expiration_days, riskfree_rate) * deposit - deposit;
}

double CalcDepositInterest(const OptionContract* contract, double riskfree_rate) {
  if (contract == nullptr) return 0.0;
  return CalcDepositInterest(contract->deposit, contract->expiration_days, riskfree_rate);
}
