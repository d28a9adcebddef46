// The records of one risk index request: trade instances and their positions with the Greeks from
// the table service, and the pure sums that weight each position by its holding.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct PositionRisk {
  std::string report_code;
  char market = '\0';
  std::string stock_name;
  char stock_type = '\0';
  bool long_position = true;  // c_position_flag "1"
  int current_amount = 0;
  int multiplier = 1;
  double last_price = 0.0;
  double theory_price = 0.0;
  double delta = 0.0, gamma = 0.0, theta = 0.0, vega = 0.0, rho = 0.0;
  double hold_delta = 0.0, hold_gamma = 0.0, hold_theta = 0.0, hold_vega = 0.0, hold_rho = 0.0;
};

struct InstanceRisk {
  std::vector<std::unique_ptr<PositionRisk>> positions;  // in row order
  int instance_id = 0;
  std::string instance_no;
  int plan_id = 0;
  std::string plan_name;
  char plan_type = '\0';
  double long_market_balance = 0.0;
  double short_market_balance = 0.0;
  double stock_market_balance = 0.0;
  double total_delta = 0.0, total_gamma = 0.0, total_theta = 0.0, total_vega = 0.0, total_rho = 0.0;
};

// Instances by ascending instance id.
using InstanceRiskMap = std::map<int, std::unique_ptr<InstanceRisk>>;

// Holding X = current amount × X × multiplier, negated for a short position; adds each to the
// instance's totals.
void ApplyHolding(PositionRisk& position, InstanceRisk& instance);

// Adds the position's market value by its stock type text: "1"/"F" stock (amount + dividend right
// amount) × last price; "("/")" option amount × last price × multiplier into the long or short
// balance; anything else adds nothing.
void AddMarketValue(const PositionRisk& position, const std::string& stock_type, double dividend_right_amount,
                    InstanceRisk& instance);
