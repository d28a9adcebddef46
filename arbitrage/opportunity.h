// The records the seven scanners fill: one order leg, one priced opportunity, and the strategy codes
// that name them in the request's invest_plan_type and in the reply.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A high yield that stands for an unbounded upside; the packer leaves it unreduced.
inline constexpr double UNBOUNDED_YIELD = 99999999.99;

// Strategy codes in the order the scanner tasks are created.
inline constexpr char kStrategyCodes[] = {'1', '2', '3', '5', '6', '7', '8'};
inline constexpr int kStrategyCount = 7;

// Index 0..6 of a strategy code, or -1 for anything else ('4' included).
constexpr int StrategyIndexOf(char code) {
  for (int i = 0; i < kStrategyCount; ++i) {
    if (kStrategyCodes[i] == code) return i;
  }
  return -1;
}

struct OpportunityLeg {
  std::string fee_class;   // vc_target_type of the option ("01" or "02")
  std::string stock_code;  // option or underlying stock
  std::string market_no;
  std::string direction;   // "1" buy, "2" sell
  double price = 0.0;
  int unit = 0;            // contracts, or shares for a stock leg
  int exercise_date = 0;   // YYYYMMDD
  int expiration_days = 0; // 0 for a stock leg
  double deposit_interest = 0.0;  // sold options only
  double deposit = 0.0;           // sold options only
  double fee = 0.0;               // CalcOpktFee or CalcStockFee of the leg
};

// The same leg as the scanners store it: its texts refer to the request's quote snapshot (or are
// literals), which the monitor keeps for as long as the store, so that no text is copied per leg.
struct OpportunityLegRef {
  std::string_view fee_class;
  std::string_view stock_code;
  std::string_view market_no;
  std::string_view direction;
  double price = 0.0;
  int unit = 0;            // contracts, or shares for a stock leg
  int exercise_date = 0;   // YYYYMMDD
  int expiration_days = 0; // 0 for a stock leg
  double deposit_interest = 0.0;  // sold options only
  double deposit = 0.0;           // sold options only
  double fee = 0.0;               // CalcOpktFee or CalcStockFee of the leg
  int shares_per_unit = 0;        // the option's multiplier; 1 for a stock leg (unit is shares)
  bool stock_leg = false;
};

// The legs of one opportunity, held inline (at most four: condor, box, rolling).
class LegList {
 public:
  static constexpr size_t kCapacity = 4;
  OpportunityLegRef& emplace_back() {
    if (size_ == kCapacity) throw std::length_error("LegList");
    legs_[size_] = OpportunityLegRef{};
    return legs_[size_++];
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const OpportunityLegRef& operator[](size_t i) const { return legs_[i]; }
  OpportunityLegRef& operator[](size_t i) { return legs_[i]; }
  const OpportunityLegRef* begin() const { return legs_.data(); }
  const OpportunityLegRef* end() const { return legs_.data() + size_; }

 private:
  std::array<OpportunityLegRef, kCapacity> legs_{};
  size_t size_ = 0;
};

struct ArbitrageOpportunity {
  LegList legs;  // row order of stock_detail
  double deposit_interest = 0.0;
  double deposit_value = 0.0;
  double total_fee = 0.0;
  char strategy = '0';
  double total_cost = 0.0;
  double low_yield_ratio = 0.0;   // set at packing time
  double high_yield_ratio = 0.0;  // set at packing time
  int arbi_type = 0;  // 1 upper, 2 lower, 3 forward box, 4 reverse box / parity / rolling
  int days_to_expiry = 0;  // of the nearest option leg
  double capital = 0.0;    // what it ties up: premiums paid, stock bought and deposit value
  uint32_t combination = UINT32_MAX;  // its combination's place in the strategy's list (set by the walk)
};
