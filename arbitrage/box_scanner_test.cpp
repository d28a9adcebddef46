/*
 * Scans a board holding a single box at strikes 2.5 and 2.6 and checks what comes out. RunBox
 * turns eight prices into quotes for the four legs; the tests pick them so that the forward
 * direction, the reverse one or neither holds, then compare yields, plan names, leg directions and
 * cost.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// Quotes of call 1, put 1, call 2, put 2 (bid, ask each).
std::vector<Found> RunBox(const double (&p)[8], int put2_bid_volume = 10) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("P1", "2", 2.5);
  board.Add("C2", "1", 2.6);
  board.Add("P2", "2", 2.6);
  board.Build();
  // Two strikes give one box, so the number of results counts the directions that held.
  EXPECT_EQ(board.lists().box.size(), 1u);
  FakeQuotes quotes;
  quotes.Set("C1", Quote(p[0], p[1]));
  quotes.Set("P1", Quote(p[2], p[3]));
  quotes.Set("C2", Quote(p[4], p[5]));
  quotes.Set("P2", Quote(p[6], p[7], put2_bid_volume, 10));
  return Scan(board, quotes, Params(), ScanBox, board.lists().box);
}

TEST(BoxScannerTest, ForwardBox) {
  // 0.08 - 0.04 + 2.6 = 2.64 < 0.20 - 0.05 + 2.5 = 2.65: (2000 - 500 + 25000) - (800 - 400 + 26000).
  auto found = RunBox({0.20, 0.21, 0.04, 0.05, 0.07, 0.08, 0.04, 0.05}, 0);
  // The volume of 0 lowers only the open amount; the box is still reported.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 100, 1e-6);
  EXPECT_NEAR(found[0].key.high_yield, 100, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 0);  // put 2 has no bid volume
  EXPECT_EQ(found[0].key.plan_name, "510050_3月<购2.50(S),沽2.50(B),购2.60(B),沽2.60(S)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  const char* codes[] = {"C1", "P1", "C2", "P2"};
  const char* directions[] = {"2", "1", "1", "2"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.legs[i].stock_code, codes[i]);
    EXPECT_EQ(o.legs[i].direction, directions[i]);
  }
  // The bought legs cost 500 (put 1) and 800 (call 2); 4000 is the deposit on the two sold legs,
  // whose premiums are not deducted.
  EXPECT_NEAR(o.total_cost, 500 + 800 + 4000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 3);
}

TEST(BoxScannerTest, ReverseBox) {
  // 0.09 - 0.02 + 2.6 = 2.67 > 0.10 - 0.06 + 2.5 = 2.54: (900 - 200 + 26000) - (1000 - 600 + 25000).
  auto found = RunBox({0.09, 0.10, 0.06, 0.07, 0.09, 0.10, 0.01, 0.02});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 1300, 1e-6);
  EXPECT_EQ(found[0].key.plan_name, "510050_3月<购2.50(B),沽2.50(S),购2.60(S),沽2.60(B)>");
  const char* directions[] = {"1", "2", "2", "1"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(found[0].opportunity.legs[i].direction, directions[i]);
  EXPECT_NEAR(found[0].opportunity.total_cost, 1000 + 200 + 4000.0, 1e-9);
  EXPECT_EQ(found[0].opportunity.arbi_type, 4);
}

// The opposite direction misses as well (2.62 against 2.66 in the first case), so an empty result
// means equality was not enough.
TEST(BoxScannerTest, EqualSidesGiveNothing) {
  // Forward: 0.08 - 0.04 + 2.6 = 2.64 = 0.19 - 0.05 + 2.5.
  EXPECT_TRUE(RunBox({0.19, 0.20, 0.04, 0.05, 0.07, 0.08, 0.04, 0.05}).empty());
  // Reverse: 0.09 - 0.02 + 2.6 = 2.67 = 0.23 - 0.06 + 2.5.
  EXPECT_TRUE(RunBox({0.09, 0.23, 0.06, 0.07, 0.09, 0.10, 0.01, 0.02}).empty());
}

}  // namespace
