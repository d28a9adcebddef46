// Close-profit arithmetic of one position row: holding cost, realized profit, market value and the
// profit of closing at the requested price, added into the row's trade-instance result.
// Pure functions of plain values: no database, no quotes, no logging.
#pragma once

#include <cstdint>
#include <string>

// One row of the position query, as read from the answer.
struct PositionRow {
  int32_t instance_id = 0;
  int32_t investplan_id = 0;
  int32_t current_amount = 0;         // C
  int32_t buy_amount = 0;             // Bu
  int32_t sale_amount = 0;            // Sa
  int32_t multiplier = 1;             // M, truncated toward zero
  double begin_invest = 0.0;          // BI
  double begin_total_profit = 0.0;    // BP
  double buy_balance = 0.0;           // BB
  double sale_balance = 0.0;          // SB
  double buy_fee = 0.0;               // BF
  double sale_fee = 0.0;              // SF
  double shareout_right = 0.0;        // SR
  double dividend_right_amount = 0.0; // D
  std::string instance_no;
  std::string investplan_name;
  std::string investplan_type;
  std::string market_no;
  std::string report_code;
  std::string position_flag;
  std::string stock_type;
};

// The sums of one trade instance; every amount and money value starts at 0.
struct InstanceCloseResult {
  int32_t instance_id = 0;
  int32_t investplan_id = 0;
  std::string instance_no;
  std::string investplan_name;
  std::string investplan_type;

  int32_t long_amount = 0, short_amount = 0, stock_amount = 0;
  double long_cost = 0, short_cost = 0, stock_cost = 0;
  double long_market_balance = 0, short_market_balance = 0, stock_market_balance = 0;
  double long_float_profit = 0, short_float_profit = 0, stock_float_profit = 0;
  double long_realized_profit = 0, short_realized_profit = 0, stock_realized_profit = 0;
  double long_close_profit = 0, short_close_profit = 0, stock_close_profit = 0;
  double close_profit = 0;
};

enum class PositionKind { kLongOption, kShortOption, kStock, kOther };

// "1"/"F" stock; "("/")" option, long when the flag is "1"; anything else adds nothing.
PositionKind ClassifyPosition(const std::string& stock_type, const std::string& position_flag);

// Prices of the row's quote: level-0 price, and the ladder's selling and buying price at the
// request's price type.
struct ClosePrices {
  double last = 0.0;  // L
  double sell = 0.0;  // S, used to close a long or stock position
  double buy = 0.0;   // B, used to close a short position
};

// Adds one row into `result` by its kind, then refreshes the instance's close profit.
void AddPositionRow(const PositionRow& row, const ClosePrices& prices, InstanceCloseResult* result);
