/*
 * Runs the reverse rolling scan on one near and one far call and put of strike 2.5, once with a
 * gain and once at break-even.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// Takes the four prices the strategy trades at and sets each opposite side 0.01 away, so no price
// is 0 and the scanner does not skip the roll. The traded sides hold 6, 7, 8 and 9, the others 10,
// so an open amount of 6 is the smallest traded side.
std::vector<Found> RunRolling(double c1_ask, double p1_bid, double c2_bid, double p2_ask) {
  Board board;
  // Far pair added first: the list still puts the March pair first.
  board.Add("C2", "1", 2.5, 20240626);
  board.Add("P2", "2", 2.5, 20240626);
  board.Add("C1", "1", 2.5, 20240327);
  board.Add("P1", "2", 2.5, 20240327);
  board.Build();
  EXPECT_EQ(board.lists().rolling.size(), 1u);
  FakeQuotes quotes;
  quotes.Set("C1", Quote(c1_ask - 0.01, c1_ask, 10, 6));
  quotes.Set("P1", Quote(p1_bid, p1_bid + 0.01, 7, 10));
  quotes.Set("C2", Quote(c2_bid, c2_bid + 0.01, 8, 10));
  quotes.Set("P2", Quote(p2_ask - 0.01, p2_ask, 10, 9));
  return Scan(board, quotes, Params(), ScanRolling, board.lists().rolling);
}

TEST(RollingScannerTest, ReverseRolling) {
  // 0.15 - 0.11 = 0.04 > 0.10 - 0.08 = 0.02: (1500 - 1100 + 25000) - (1000 - 800 + 25000).
  auto found = RunRolling(0.10, 0.08, 0.15, 0.11);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 200, 1e-6);
  EXPECT_NEAR(found[0].key.high_yield, 200, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 6);
  EXPECT_EQ(found[0].key.plan_name, "510050(2.50)<购3月(B),沽3月(S),购6月(S),沽6月(B)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  const char* codes[] = {"C1", "P1", "C2", "P2"};
  const char* directions[] = {"1", "2", "2", "1"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.legs[i].stock_code, codes[i]);
    EXPECT_EQ(o.legs[i].direction, directions[i]);
  }
  // 1000 and 1100 are the asks of C1 and P2 times 10000; the 800 and 1500 received for P1 and C2
  // are not deducted.
  EXPECT_NEAR(o.total_cost, 1000 + 1100 + 4000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 4);
}

// Both differences are 0.02, and the bound needs the far one strictly greater.
TEST(RollingScannerTest, EqualSidesGiveNothing) { EXPECT_TRUE(RunRolling(0.10, 0.08, 0.13, 0.11).empty()); }

}  // namespace
