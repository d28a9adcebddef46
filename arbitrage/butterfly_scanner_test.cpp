/*
 * Scans a board holding one butterfly of calls at 2.4, 2.5 and 2.6, the middle one traded in two
 * units. RunButterfly sets the quotes, and the tests choose prices where the upper bound, the
 * lower bound or neither is broken, with attention to how the double body counts in volume, fees
 * and deposit.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// Bid and ask by rising strike; b2 and a2 belong to the body, not to a wing.
struct Wings {
  double b1, a1, b2, a2, b3, a3;
};

std::vector<Found> RunButterfly(const Wings& w, int body_volume = 7, MonitorParameters params = Params(),
                                double body_last = -1.0) {
  Board board;
  board.Add("C1", "1", 2.4);
  board.Add("C2", "1", 2.5);
  board.Add("C3", "1", 2.6);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(w.b1, w.a1, 10, 10));
  QuoteSnapshot body = Quote(w.b2, w.a2, body_volume, body_volume);
  // A negative body_last keeps the last price that Quote gave, so that 0 can be passed as a real
  // value.
  if (body_last >= 0.0) body.last = body_last;
  quotes.Set("C2", body);
  quotes.Set("C3", Quote(w.b3, w.a3, 10, 10));
  return Scan(board, quotes, params, ScanButterfly, board.lists().butterfly);
}

TEST(ButterflyScannerTest, UpperBoundWithBodyOfTwoUnits) {
  MonitorParameters params = Params();
  SetOpktFee("2|2.5|0.3|0.3", params.option_fees);
  // B1 + B3 - 2 A2 = 0.17 > 0.1: high 2500 + 200 - 1000, low 1700 - 25000 + 24000.
  auto found = RunButterfly({0.25, 0.26, 0.04, 0.05, 0.02, 0.03}, 7, params);
  ASSERT_EQ(found.size(), 1u);
  const Found& f = found[0];
  EXPECT_NEAR(f.key.high_yield, 1700, 1e-6);
  EXPECT_NEAR(f.key.low_yield, 700, 1e-6);
  EXPECT_EQ(f.key.open_amount, 3);  // body ask volume 7 halved, wings 10
  EXPECT_EQ(f.key.plan_name, "510050购3月<2.40(S)2.50(B)2.60(S)>");
  const ArbitrageOpportunity& o = f.opportunity;
  ASSERT_EQ(o.legs.size(), 3u);
  EXPECT_EQ(o.legs[0].direction, "2");
  EXPECT_EQ(o.legs[1].direction, "1");
  EXPECT_EQ(o.legs[1].unit, 2);
  EXPECT_EQ(o.legs[2].direction, "2");
  EXPECT_DOUBLE_EQ(o.deposit_value, 4000.0);
  EXPECT_NEAR(o.total_fee, 2.3 * 4, 1e-9);  // the body pays for its two units
  // Fees and deposit enter the cost but not the yields: the low yield stays at 1700 - 1000 = 700.
  EXPECT_NEAR(o.total_cost, 2 * 0.05 * 10000 + 9.2 + 4000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 1);
  EXPECT_EQ(o.strategy, '2');
}

TEST(ButterflyScannerTest, LowerBoundBodyCarriesTwoDeposits) {
  // 2 B2 = 0.16 > A1 + A3 = 0.15: low 1600 - 1000 - 500, high 100 - 24000 + 25000.
  auto found = RunButterfly({0.09, 0.10, 0.08, 0.09, 0.04, 0.05});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 100, 1e-6);
  EXPECT_NEAR(found[0].key.high_yield, 1100, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 3);
  EXPECT_EQ(found[0].key.plan_name, "510050购3月<2.40(B)2.50(S)2.60(B)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  // The leg's deposit is per unit, so the sold body ties up 2 * 2000 = 4000, as much as two sold
  // wings do in the upper case.
  EXPECT_DOUBLE_EQ(o.legs[1].deposit, 2000.0);
  EXPECT_EQ(o.legs[1].unit, 2);
  EXPECT_DOUBLE_EQ(o.deposit_value, 4000.0);
  EXPECT_NEAR(o.total_cost, 1000 + 500 + 4000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 2);
}

// In the last case an ask of 0 taken at face value would give 0.25 + 0.02 - 0 = 0.27 > 0.1 and
// hold, so only the zero-price check keeps the result empty.
TEST(ButterflyScannerTest, StrictTestsAndZeroPrices) {
  // B1 + B3 - 2 A2 = 0.07, not above 0.1.
  EXPECT_TRUE(RunButterfly({0.15, 0.16, 0.04, 0.05, 0.02, 0.03}).empty());
  // 2 B2 = A1 + A3 = 0.15.
  EXPECT_TRUE(RunButterfly({0.09, 0.10, 0.075, 0.09, 0.04, 0.05}).empty());
  // No ask on the body at any depth and a level-0 price of 0 skips the combination.
  EXPECT_TRUE(RunButterfly({0.25, 0.26, 0.04, 0.0, 0.02, 0.03}, 7, Params(), 0.0).empty());
}

}  // namespace
