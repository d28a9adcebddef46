/*
 * Finds a plan's lowest and highest profit by cutting the band at its strikes. Between
 * neighbouring strikes the value is a straight line, so EvaluateInterval needs only the two ends,
 * and EvaluateYieldRange merges the intervals into one range.
 */
#include "custom_monitor/yield_range.h"

#include <cstdint>

// Needs s1 <= s2 and no strike strictly between them; otherwise a leg would change state inside
// and the ends would miss the bend.
YieldRange EvaluateInterval(const PlanPayoff& plan, double s1, double s2) {
  // value(S) = net premium + constant + (up - down) * S on the whole interval.
  int64_t up = 0;
  int64_t down = 0;
  double constant = 0.0;
  const int64_t m = plan.multiplier;
  for (const auto& [strike, leg] : plan.calls) {
    if (strike > s1) continue;  // out of the money somewhere in the interval
    const int64_t size = m * leg.unit;
    if (leg.buy) {
      up += size;
      constant -= static_cast<double>(size) * strike;
    } else {
      down += size;
      constant += static_cast<double>(size) * strike;
    }
  }
  for (const auto& [strike, leg] : plan.puts) {
    if (strike < s2) continue;
    const int64_t size = m * leg.unit;
    if (leg.buy) {
      down += size;
      constant += static_cast<double>(size) * strike;
    } else {
      up += size;
      constant -= static_cast<double>(size) * strike;
    }
  }
  // Stock units are shares, so no multiplier applies. Lowering down by a bought leg's unit raises
  // the slope; its cost is already in net_premium.
  for (const auto& leg : plan.stocks) {
    if (leg.buy) {
      down -= leg.unit;
    } else {
      up -= leg.unit;
    }
  }
  const double slope = static_cast<double>(up - down);
  const double at_s1 = plan.net_premium + constant + slope * s1;
  const double at_s2 = plan.net_premium + constant + slope * s2;
  return down <= up ? YieldRange{at_s1, at_s2} : YieldRange{at_s2, at_s1};
}

YieldRange EvaluateYieldRange(const PlanPayoff& plan) {
  YieldRange range{plan.net_premium, plan.net_premium};
  auto widen = [&range](const YieldRange& r) {
    if (r.low < range.low) range.low = r.low;
    if (r.high > range.high) range.high = r.high;
  };
  // Without band strikes the loop is skipped and the premium stands.
  for (auto it = plan.band_strikes.begin(); it != plan.band_strikes.end(); ++it) {
    if (it == plan.band_strikes.begin()) widen(EvaluateInterval(plan, plan.band_low, *it));
    auto next = std::next(it);
    widen(EvaluateInterval(plan, *it, next != plan.band_strikes.end() ? *next : plan.band_high));
  }
  return range;
}
