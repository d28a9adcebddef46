#include "custom_monitor/yield_range.h"

#include <gtest/gtest.h>

namespace {

constexpr double kDefaultHigh = 100000000.0;  // 99999999.99 narrowed to single precision

PlanPayoff CallSpread() {
  // Buy the 2.5 call at 0.12, sell the 2.6 call at 0.05, one unit each, multiplier 10000.
  PlanPayoff plan;
  plan.multiplier = 10000;
  plan.net_premium = -0.12 * 10000 + 0.05 * 10000;  // -700
  plan.calls.emplace(2.5, PayoffLeg{true, 1});
  plan.calls.emplace(2.6, PayoffLeg{false, 1});
  plan.band_strikes = {2.5, 2.6};
  plan.band_low = 0.0;
  plan.band_high = kDefaultHigh;
  return plan;
}

}  // namespace

TEST(YieldRange, CallSpreadLosesPremiumBelowAndGainsWidthAbove) {
  const YieldRange r = EvaluateYieldRange(CallSpread());
  EXPECT_NEAR(r.low, -700.0, 1e-6);
  EXPECT_NEAR(r.high, 300.0, 1e-6);
}

TEST(YieldRange, IntervalsBetweenTheStrikes) {
  const PlanPayoff plan = CallSpread();
  struct Case {
    double s1, s2, low, high;
  } cases[] = {
      {0.0, 2.5, -700.0, -700.0},          // both calls out of the money
      {2.5, 2.6, -700.0, 300.0},           // long call in the money: rises with S
      {2.6, kDefaultHigh, 300.0, 300.0},   // both in: flat at the width minus premium
  };
  for (const auto& c : cases) {
    const YieldRange r = EvaluateInterval(plan, c.s1, c.s2);
    EXPECT_NEAR(r.low, c.low, 1e-6) << c.s1 << ".." << c.s2;
    EXPECT_NEAR(r.high, c.high, 1e-6) << c.s1 << ".." << c.s2;
  }
}

TEST(YieldRange, EmptyBandKeepsTheNetPremium) {
  PlanPayoff stocks_only;
  stocks_only.net_premium = -26000.0;
  stocks_only.stocks.push_back(PayoffLeg{true, 10000});
  stocks_only.band_high = kDefaultHigh;
  const YieldRange r = EvaluateYieldRange(stocks_only);
  EXPECT_DOUBLE_EQ(r.low, -26000.0);
  EXPECT_DOUBLE_EQ(r.high, -26000.0);
}

TEST(YieldRange, LowYieldStartsAtThePremiumEvenWhenTheBandOnlyGains) {
  // A call bought below the band is in the money everywhere; the only band strike comes from a
  // second call above the band low.
  PlanPayoff plan;
  plan.multiplier = 10000;
  plan.net_premium = -5000.0;
  plan.calls.emplace(1.0, PayoffLeg{true, 1});
  plan.calls.emplace(3.0, PayoffLeg{true, 1});
  plan.band_strikes = {3.0};
  plan.band_low = 2.0;
  plan.band_high = 4.0;
  const YieldRange r = EvaluateYieldRange(plan);
  EXPECT_DOUBLE_EQ(r.low, -5000.0);  // the band's worst is 5000 above it: (2 - 1) * 10000 - 5000
  EXPECT_DOUBLE_EQ(r.high, -5000.0 + (4.0 - 1.0) * 10000 + (4.0 - 3.0) * 10000);
}

TEST(YieldRange, ConversionIsFlatAcrossTheBand) {
  // Sell a call and buy a put at 2.5, buy 10000 shares: the payoff does not depend on S.
  PlanPayoff plan;
  plan.multiplier = 10000;
  plan.net_premium = 1000.0;
  plan.calls.emplace(2.5, PayoffLeg{false, 1});
  plan.puts.emplace(2.5, PayoffLeg{true, 1});
  plan.stocks.push_back(PayoffLeg{true, 10000});
  plan.band_strikes = {2.5};
  plan.band_low = 0.0;
  plan.band_high = kDefaultHigh;
  for (const auto& [s1, s2] : {std::pair{0.0, 2.5}, std::pair{2.5, kDefaultHigh}}) {
    const YieldRange r = EvaluateInterval(plan, s1, s2);
    EXPECT_NEAR(r.low, 26000.0, 1e-3);
    EXPECT_NEAR(r.high, 26000.0, 1e-3);
  }
  // The range starts at the net premium, so a plan that gains everywhere keeps it as its low.
  const YieldRange r = EvaluateYieldRange(plan);
  EXPECT_NEAR(r.low, 1000.0, 1e-3);
  EXPECT_NEAR(r.high, 26000.0, 1e-3);
}
