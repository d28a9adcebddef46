// One listed option contract as the registry loads it, and the ordered index that holds the contracts
// of one option type: underlying key -> expiry month (YYYYMM) -> exercise price -> contract.
#pragma once

#include <ctime>
#include <map>
#include <string>

struct OptionContract {
  std::string stock_code;          // the contract's own trading code
  std::string target_report_code;  // underlying security code (names, underlying quote)
  std::string market_no;           // first character selects the quote market
  double exercise_price = 0.0;
  int exercise_date = 0;    // YYYYMMDD
  int multiplier_unit = 0;  // shares per contract
  std::string warrant_type;    // "1" call, "2" put
  std::string vc_target_type;  // fee class of the contract's legs ("01" or "02")
  double last_square_price = 0.0;         // previous settlement price (margin formula)
  double en_yesterday_close_price = 0.0;  // underlying's previous close (margin formula)
  double margin_ratio_param1 = 0.0;
  double margin_ratio_param2 = 0.0;
  double deposit = 0.0;           // margin of one sold contract, computed at load
  double deposit_interest = 0.0;  // 0 as loaded; scanners keep their own per request
  int expiration_days = 0;        // whole days to expiry, computed at load
};

// Contracts of one option type, one underlying and one expiry month, in rising exercise price.
// Keys are the stored doubles, compared exactly.
using ContractMonthMap = std::map<double, OptionContract>;
// Expiry month YYYYMM (ascending) -> month map.
using ContractUnderlyingMap = std::map<int, ContractMonthMap>;
// Underlying key (target_inter_code, byte-wise ascending) -> months. Map nodes never move, so a
// pointer to a contract stays valid until the index is cleared.
using ContractIndex = std::map<std::string, ContractUnderlyingMap>;

// Whole days from `now` to 00:00 local time of `exercise_date` (YYYYMMDD), rounded up; 0 when that
// moment has passed (a contract expiring today has 0 days, tomorrow 1).
int CalcExpirationDays(int exercise_date, std::time_t now);
int CalcExpirationDays(int exercise_date);
