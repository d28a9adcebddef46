/*
 * Runs the parity scanner over a one-strike board holding a call, a put and their underlying. A
 * helper turns three prices and two volumes into quotes and returns what the scan found, and the
 * tests then check yields, legs, cost and open amount against hand-worked numbers.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// With the default volumes the call's bid of 8 is the smallest: the put offers 10 and 250000
// shares make 25 units of 10000.
std::vector<Found> RunParity(double c_bid, double p_ask, double s_ask, int put_ask_volume = 10,
                             int stock_ask_shares = 250000) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("P1", "2", 2.5);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(c_bid, c_bid + 0.01, 8, 8));
  quotes.Set("P1", Quote(p_ask - 0.01, p_ask, 9, put_ask_volume));
  quotes.Set("510050", Quote(s_ask - 0.01, s_ask, 250000, stock_ask_shares));
  return Scan(board, quotes, Params(), ScanParity, board.lists().parity);
}

TEST(ParityScannerTest, ConversionWithThreeLegs) {
  // S + P = 2.75 < C + K = 2.80: 25000 - 500 - 27000 + 3000.
  auto found = RunParity(0.30, 0.05, 2.70);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 500, 1e-6);
  // Stock plus put less call is worth the strike at any expiry price, so both yields agree.
  EXPECT_NEAR(found[0].key.high_yield, 500, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 8);
  EXPECT_EQ(found[0].key.plan_name, "510050_3月(2.50)<购(S),沽(B)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  ASSERT_EQ(o.legs.size(), 3u);
  EXPECT_EQ(o.legs[0].stock_code, "C1");
  EXPECT_EQ(o.legs[0].direction, "2");
  EXPECT_EQ(o.legs[1].stock_code, "P1");
  EXPECT_EQ(o.legs[1].direction, "1");
  EXPECT_EQ(o.legs[2].stock_code, "510050");
  EXPECT_EQ(o.legs[2].unit, 10000);
  EXPECT_DOUBLE_EQ(o.deposit_value, 2000.0);
  // The 3000 received for the call is not netted off the cost.
  EXPECT_NEAR(o.total_cost, 27000 + 500 + 2000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 4);
  EXPECT_EQ(o.strategy, '6');
}

TEST(ParityScannerTest, EqualSidesGiveNothingAndNoAskVolumeGivesZeroAmount) {
  // 2.75 + 0.05 equals 0.30 + 2.50, and the bound needs a strict gain.
  EXPECT_TRUE(RunParity(0.30, 0.05, 2.75).empty());
  auto found = RunParity(0.30, 0.05, 2.70, 0);
  // Only a zero price stops the build; a zero volume just caps the amount.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key.open_amount, 0);
  // 70000 shares fill seven units of 10000, fewer than the call's 8 and the put's 10.
  found = RunParity(0.30, 0.05, 2.70, 10, 70000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key.open_amount, 7);
}

}  // namespace
