/*
 * Checks the QuantLib-based pricing against the closed-form reference, then feeds the reference
 * price back to recover the volatility it came from. A second test covers inputs and prices that
 * must give an empty result.
 */
#include "platform/host/black_scholes.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/host/black_scholes_reference.h"

namespace arbihost {
namespace {

struct Case {
  const char* name;
  BlackScholesInputs in;
  double vol;
};

// Spot/strike/rate/years/vol chosen to cover in-, at- and out-of-the-money, short and long expiry.
const Case kCases[] = {
    {"atm call", {OptionKind::kCall, 3.0, 3.0, 0.02, 30.0 / 365.0}, 0.25},
    {"itm call", {OptionKind::kCall, 3.2, 2.9, 0.02, 90.0 / 365.0}, 0.18},
    {"otm put", {OptionKind::kPut, 3.2, 2.9, 0.03, 60.0 / 365.0}, 0.30},
    {"itm put long", {OptionKind::kPut, 2.5, 3.0, 0.02, 1.5}, 0.22},
};

TEST(BlackScholes, MatchesClosedFormAndRecoversVolatility) {
  for (const Case& c : kCases) {
    // Names the failing case in the output, since the cases share the same assertions.
    SCOPED_TRACE(c.name);
    const OptionFigures want = reference::ClosedForm(c.in, c.vol);
    const auto got = PriceOption(c.in, c.vol);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->theory_price, want.theory_price, 1e-9);
    EXPECT_NEAR(got->delta, want.delta, 1e-9);
    EXPECT_NEAR(got->gamma, want.gamma, 1e-9);
    EXPECT_NEAR(got->theta, want.theta, 1e-9);
    EXPECT_NEAR(got->vega, want.vega, 1e-9);
    EXPECT_NEAR(got->rho, want.rho, 1e-9);

    // Solving from the reference price rather than from PriceOption's keeps a shared error in both
    // functions from cancelling out.
    const auto vol = ImpliedVolatility(c.in, want.theory_price);
    ASSERT_TRUE(vol.has_value());
    EXPECT_NEAR(*vol, c.vol, 1e-8);
  }
}

TEST(BlackScholes, RefusesUnusableInputsAndPrices) {
  // A usable base; the copies below spoil one field each, so a refusal can only come from that
  // field.
  const BlackScholesInputs good{OptionKind::kCall, 3.0, 3.0, 0.02, 0.1};
  BlackScholesInputs expired = good;
  expired.years = 0.0;
  BlackScholesInputs no_spot = good;
  no_spot.spot = 0.0;
  EXPECT_FALSE(PriceOption(expired, 0.2).has_value());
  EXPECT_FALSE(PriceOption(no_spot, 0.2).has_value());
  EXPECT_FALSE(PriceOption(good, 0.0).has_value());
  EXPECT_FALSE(ImpliedVolatility(good, 0.0).has_value());
  EXPECT_FALSE(ImpliedVolatility(good, std::nan("")).has_value());
  // A deep in-the-money call quoted below its discounted intrinsic value has no volatility.
  const BlackScholesInputs deep{OptionKind::kCall, 4.0, 3.0, 0.02, 0.1};
  // The discounted intrinsic value is 4.0 - 3.0 * exp(-0.002), about 1.006, so 0.5 is below what
  // even zero volatility gives.
  EXPECT_FALSE(ImpliedVolatility(deep, 0.5).has_value());
  // Above the spot no volatility can reach it either.
  EXPECT_FALSE(ImpliedVolatility(good, 3.5).has_value());
}

}  // namespace
}  // namespace arbihost
