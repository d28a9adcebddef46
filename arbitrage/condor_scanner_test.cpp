/*
 * Runs the condor scan over a board that holds a single condor and checks what comes out for
 * hand-picked quotes. The helper puts the four quotes on calls at 2.8, 2.9, 3.1 and 3.2, in strike
 * order. The quotes lie beyond a bound, exactly on it, or lack a usable price, so a scan yields
 * one opportunity or none.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

struct CondorQuotes {
  QuoteSnapshot q[4];
};

std::vector<Found> RunCondor(const CondorQuotes& c, MonitorParameters params = Params()) {
  Board board;
  board.Add("C1", "1", 2.8);
  board.Add("C2", "1", 2.9);
  board.Add("C3", "1", 3.1);
  board.Add("C4", "1", 3.2);
  board.Build();
  // With one combination on the board, the number of results depends on the quotes alone.
  EXPECT_EQ(board.lists().condor.size(), 1u);
  FakeQuotes quotes;
  for (int i = 0; i < 4; ++i) quotes.Set("C" + std::to_string(i + 1), c.q[i]);
  return Scan(board, quotes, params, ScanCondor, board.lists().condor);
}

TEST(CondorScannerTest, UpperBoundAndEmptyInnerAsk) {
  // B1 + B4 - A2 - A3 = 0.15 > 0.1: high 4500 + 200 - 2000 - 1200, low 1500 - 29000 + 28000.
  CondorQuotes c{{Quote(0.45, 0.46), Quote(0.19, 0.20, 10, 0), Quote(0.11, 0.12), Quote(0.02, 0.03)}};
  auto found = RunCondor(c);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.high_yield, 1500, 1e-6);
  EXPECT_NEAR(found[0].key.low_yield, 500, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 0);  // contract 2 has no ask volume
  EXPECT_EQ(found[0].key.plan_name, "510050购3月<2.80(S)2.90(B)3.10(B)3.20(S)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  ASSERT_EQ(o.legs.size(), 4u);
  const char* directions[] = {"2", "1", "1", "2"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o.legs[i].direction, directions[i]);
  EXPECT_DOUBLE_EQ(o.deposit_value, 4000.0);
  // Only the bought inner legs count as premium, 0.20 and 0.12 times 10000; what the sold legs
  // bring in is not netted.
  EXPECT_NEAR(o.total_cost, 2000 + 1200 + 4000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 1);
}

TEST(CondorScannerTest, LowerBound) {
  // B2 + B3 = 0.33 > A1 + A4 = 0.32: low 2000 + 1300 - 3000 - 200, high 100 - 28000 + 29000.
  CondorQuotes c{{Quote(0.29, 0.30), Quote(0.20, 0.21), Quote(0.13, 0.14), Quote(0.01, 0.02)}};
  auto found = RunCondor(c);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].key.low_yield, 100, 1e-6);
  EXPECT_NEAR(found[0].key.high_yield, 1100, 1e-6);
  EXPECT_EQ(found[0].key.plan_name, "510050购3月<2.80(B)2.90(S)3.10(S)3.20(B)>");
  EXPECT_NEAR(found[0].opportunity.total_cost, 3000 + 200 + 4000.0, 1e-9);
  EXPECT_EQ(found[0].opportunity.arbi_type, 2);
}

TEST(CondorScannerTest, EqualSidesAndEmptyLadderGiveNothing) {
  // B1 + B4 - A2 - A3 = 0.1 exactly; B2 + B3 = A1 + A4 = 0.32.
  CondorQuotes equal{{Quote(0.40, 0.30), Quote(0.20, 0.20), Quote(0.12, 0.12), Quote(0.02, 0.02)}};
  // C1's bid is above its ask so that one condor puts both bounds at equality; the comparisons are
  // strict, so neither holds.
  EXPECT_TRUE(RunCondor(equal).empty());
  // Contract 4 has no bid at any depth and a level-0 price of 0: skipped at price type 2.
  QuoteSnapshot empty4 = Quote(0.0, 0.03);
  empty4.last = 0.0;
  CondorQuotes skip{{Quote(0.45, 0.46), Quote(0.19, 0.20), Quote(0.11, 0.12), empty4}};
  // Taking 0 as C4's bid would give 0.45 - 0.20 - 0.12 = 0.13, above the strike gap of 0.1, so an
  // empty result shows that the leg was rejected.
  EXPECT_TRUE(RunCondor(skip, Params(2, 1)).empty());
}

}  // namespace
