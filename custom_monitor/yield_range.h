// Profit of a custom plan at expiry over its stock price band: the lowest and highest value of
// net premium + payoff of the legs, evaluated interval by interval between the plan's strikes.
// Pure functions of plain values.
#pragma once

#include <map>
#include <set>
#include <vector>

struct PayoffLeg {
  bool buy = true;  // direction "1"
  int unit = 1;
};

struct PlanPayoff {
  double net_premium = 0.0;
  int multiplier = 0;                    // the plan's option multiplier
  std::multimap<double, PayoffLeg> calls;  // every call leg by exercise price
  std::multimap<double, PayoffLeg> puts;   // every put leg by exercise price
  std::vector<PayoffLeg> stocks;
  std::set<double> band_strikes;         // option strikes strictly inside the band
  double band_low = 0.0;
  double band_high = 0.0;
};

struct YieldRange {
  double low = 0.0;
  double high = 0.0;
};

// Smallest and largest plan value of [s1, s2] (low first).
YieldRange EvaluateInterval(const PlanPayoff& plan, double s1, double s2);

// Starts at the net premium and widens over [low, K1], [K1, K2], ..., [Kn, high].
YieldRange EvaluateYieldRange(const PlanPayoff& plan);
