// Cost model of the arbitrage monitor: fee texts parsed into rate tables, option and stock leg fees,
// the margin deposit of a sold contract, its interest until expiry and the days to an exercise date.
// Plain functions of plain values; they keep no state and may run on any thread.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>

#include "combination/option_contract.h"

// Money per contract: fee class "01" pays fee0 + fee2, class "02" pays fee1 + fee3.
struct OptionFeeRates {
  double fee0 = 0.0;
  double fee1 = 0.0;
  double fee2 = 0.0;
  double fee3 = 0.0;
};

// One group of six rates per unit of traded value, with the text it was parsed from.
struct FeeRateGroup {
  std::string text;
  std::array<double, 6> rate{};  // rate[k] is a_k (group 1) or b_k (group 2)
};

// Group 1 applies to market_no "1", group 2 to market_no "2".
struct FeeRateTable {
  FeeRateGroup group1;
  FeeRateGroup group2;
};

// Field n of `text` split at `separator` (field 0 runs to the first separator); empty when the
// text has fewer than n separators.
std::string_view TextField(std::string_view text, char separator, int n);

// Leading-number conversion: "0.0003abc" -> 0.0003; empty, non-numeric or non-finite text -> 0.
double LeadingNumber(std::string_view field);

// "2|2.5|0.3|0.3" -> fee0..fee3 (missing fields 0); Debug line "[SetOpktFee]..." unless empty.
void SetOpktFee(std::string_view text, OptionFeeRates& rates);

// "<group 1>,<group 2>", each group "r0|r1|r2|r3|r4|r5"; empty text clears both groups.
void ParseFeeRateGroups(std::string_view text, FeeRateTable& table);

// Sets the group's six rates from its text (empty text: all 0, no log).
void AnalysisRate(FeeRateGroup& group);

// Fee of an option leg of `unit` contracts with fee class "01" or "02" (else 0). Logs
// "[CalcOpktFee]%s,%f" at Debug.
double CalcOpktFee(const OptionFeeRates& rates, std::string_view fee_class, int unit);
// CalcOpktFee's figure without its line.
double OptionFee(const OptionFeeRates& rates, std::string_view fee_class, int unit);

// Fee of a stock leg: unit x price by market ("1"/"2") and direction ("1" buy, "2" sell); else 0.
double CalcStockFee(const FeeRateTable& rates, std::string_view market, std::string_view direction, int unit,
                    double price);

// Margin deposit of one sold contract (per-unit margin x multiplier) from its type, K, settlement
// price, underlying close and margin ratios. Stores it in contract->deposit and returns it; null
// gives 0. An unknown option type logs an Error and gives 0.
double GetSktoptDeposit(OptionContract* contract);

// Margin of one combination unit when its legs are declared to the exchange as a combination
// strategy (deposit_rule 1), for an opportunity of `strategy` and `arbi_type` over contracts of one
// multiplier, `strikes` in leg order (K1 < K2 ...), `calls` for a call combination:
//   bull call and bear put spread (debit) 0; bear call and bull put spread (credit) (K_high - K_low) x M;
//   long box 0, short box 2 x (K2 - K1) x M; a butterfly or condor is a debit and a credit spread;
//   a short call covered by the opportunity's own stock (deviation call, parity) 0.
// Negative when the legs form no such strategy (a naked short put, a rolling pair of two months):
// their own per-leg margin stays.
double CombinationMargin(char strategy, int arbi_type, bool calls, const double* strikes, int multiplier);

// Interest that `deposit` costs for `expiration_days` at annual `riskfree_rate`:
// e^(r x days / 365) x deposit - deposit.
double CalcDepositInterest(double deposit, int expiration_days, double riskfree_rate);
// Its factor e^(r x days / 365): CalcDepositInterest is DepositGrowth(days, r) x deposit - deposit.
double DepositGrowth(int expiration_days, double riskfree_rate);
// The same for a contract's deposit and expiration days; null gives 0. Writes nothing: callers keep
// the interest per request.
double CalcDepositInterest(const OptionContract* contract, double riskfree_rate);

// CalcExpirationDays: combination/option_contract.h.
