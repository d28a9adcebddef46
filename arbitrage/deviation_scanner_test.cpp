/*
 * Gives the deviation scanner one option and its underlying at chosen quotes and checks which
 * opportunities come out and with what figures. Each test adds a contract to a Board, calls Build,
 * sets quotes by code and scans the board's deviation list. A result pairs a key, with yields,
 * open amount and plan name, with the opportunity's legs and costs. A call can break one bound and
 * a put two, told apart by arbi_type.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// A stock leg fills floor(shares / shares per unit) units; the open amount is the least over the legs.
struct FillCase {
  int shares;      // stock ask volume at depth 1
  int multiplier;  // the option's, shares per unit of the stock leg
  // The call is sold into the bid, so this volume caps the units too: 5000000 shares would fill
  // 500 units, but 9 contracts leave 9.
  int option_bid_volume;
  int open_amount;
};

class StockLegFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(StockLegFill, WholeUnitsOfShares) {
  const FillCase& c = GetParam();
  Board board;
  board.Add("C1", "1", 2.9, 20240327, c.multiplier);
  board.Build();
  FakeQuotes quotes;
  // A bid of 3.1 above the stock's ask of 3.0 breaks the call's bound in each case, so an
  // opportunity is found even when its open amount is 0.
  quotes.Set("C1", Quote(3.1, 3.2, c.option_bid_volume, 4));
  quotes.Set("510050", Quote(2.99, 3.0, 100000, c.shares));
  auto found = Scan(board, quotes, Params(), ScanDeviation, board.lists().deviation);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key.open_amount, c.open_amount) << c.shares << " shares at " << c.multiplier;
  EXPECT_EQ(found[0].opportunity.legs[1].unit, c.multiplier);
}

// 20529 shares are one short of two units of 10265, so they fill one; rounding to the nearest
// would give 2.
INSTANTIATE_TEST_SUITE_P(Table, StockLegFill,
                         ::testing::Values(FillCase{25000, 10000, 9, 2}, FillCase{9999, 10000, 9, 0},
                                           FillCase{10000, 10000, 9, 1}, FillCase{25000, 10265, 9, 2},
                                           FillCase{20529, 10265, 9, 1}, FillCase{5000000, 10000, 9, 9}));

TEST(DeviationScannerTest, CallDearerThanStock) {
  Board board;
  board.Add("C1", "1", 2.9);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(3.1, 3.2, 4, 4));
  quotes.Set("510050", Quote(2.99, 3.0, 100000, 25000));
  MonitorParameters params = Params();
  // A single field sets a0 of group 1 alone, so the whole total_fee below comes from the stock
  // leg.
  ParseFeeRateGroups("0.001", params.stock_fees);
  auto found = Scan(board, quotes, params, ScanDeviation, board.lists().deviation);
  ASSERT_EQ(found.size(), 1u);
  // low 31000 - 30000, high 1000 + 29000
  EXPECT_NEAR(found[0].key.low_yield, 1000, 1e-6);
  // The high yield adds the 29000 that exercise of the sold call at 2.9 would pay for the 10000
  // shares.
  EXPECT_NEAR(found[0].key.high_yield, 30000, 1e-6);
  EXPECT_EQ(found[0].key.open_amount, 2);  // 25000 shares fill two units of 10000
  EXPECT_EQ(found[0].key.plan_name, "510050购3月<2.90(S)>");
  const ArbitrageOpportunity& o = found[0].opportunity;
  ASSERT_EQ(o.legs.size(), 2u);
  // The option leg is added first, so the stock is leg 1.
  EXPECT_EQ(o.legs[1].stock_code, "510050");
  EXPECT_EQ(o.legs[1].unit, 10000);
  EXPECT_EQ(o.legs[1].direction, "1");
  EXPECT_EQ(o.legs[1].expiration_days, 0);
  EXPECT_DOUBLE_EQ(o.legs[1].deposit, 0.0);
  EXPECT_NEAR(o.total_fee, 30.0, 1e-9);  // 30000 of stock at a0 = 0.001
  // Shares, fee and the 2000 deposit of the one sold call; the 31000 premium received is not taken
  // off.
  EXPECT_NEAR(o.total_cost, 30000 + 30 + 2000.0, 1e-9);
  EXPECT_EQ(o.arbi_type, 1);
}

struct PutCase {
  const char* what;
  double p_bid, p_ask, s_ask;
  int upper, lower;  // opportunities expected
};

class DeviationPut : public ::testing::TestWithParam<PutCase> {};

TEST_P(DeviationPut, Bounds) {
  const PutCase& c = GetParam();
  Board board;
  board.Add("P1", "2", 2.5);
  board.Build();
  FakeQuotes quotes;
  // Unequal volumes show which side limits the trade: selling the put is held to 3 by the bid,
  // while buying it could fill 6 but the shares stop it at 5.
  quotes.Set("P1", Quote(c.p_bid, c.p_ask, 3, 6));
  quotes.Set("510050", Quote(c.s_ask - 0.01, c.s_ask, 50000, 50000));  // five units of 10000 shares
  auto found = Scan(board, quotes, Params(), ScanDeviation, board.lists().deviation);
  int upper = 0, lower = 0;
  for (const Found& f : found) {
    // Type 1 sells the put above its strike, with no stock leg; for a bid of 2.6 the low yield is
    // 0.1 x 10000 = 1000 and the high one 26000.
    if (f.opportunity.arbi_type == 1) {
      ++upper;
      EXPECT_NEAR(f.key.high_yield, c.p_bid * 10000, 1e-6);
      EXPECT_NEAR(f.key.low_yield, (c.p_bid - 2.5) * 10000, 1e-6);
      EXPECT_EQ(f.opportunity.legs.size(), 1u);
      EXPECT_NEAR(f.opportunity.total_cost, 2000.0, 1e-9);  // fee 0 + deposit
      EXPECT_EQ(f.key.open_amount, 3);
    } else {
      ++lower;
      // Put and shares are both bought, so a rising stock sets no upper limit; the low yield in
      // the last case is (2.5 - 0.4 - 2.0) x 10000 = 1000.
      EXPECT_EQ(f.key.high_yield, UNBOUNDED_YIELD);
      EXPECT_NEAR(f.key.low_yield, (2.5 - c.p_ask - c.s_ask) * 10000, 1e-6);
      EXPECT_EQ(f.key.plan_name, "510050沽3月<2.50(B)>");
      EXPECT_DOUBLE_EQ(f.opportunity.deposit_value, 0.0);
      EXPECT_NEAR(f.opportunity.total_cost, c.s_ask * 10000, 1e-9);  // the put's premium is not in it
      EXPECT_EQ(f.key.open_amount, 5);
    }
  }
  // The loop checks nothing when the scan comes back empty, so the counts are what catch a missed
  // opportunity.
  EXPECT_EQ(upper, c.upper) << c.what;
  EXPECT_EQ(lower, c.lower) << c.what;
}

// Both bounds are strict: a price equal to its bound finds nothing.
INSTANTIATE_TEST_SUITE_P(Table, DeviationPut,
                         ::testing::Values(PutCase{"bid equal to strike", 2.5, 2.6, 3.0, 0, 0},
                                           PutCase{"bid above strike", 2.6, 2.7, 3.0, 1, 0},
                                           PutCase{"K - S equal to ask", 0.49, 0.5, 2.0, 0, 0},
                                           PutCase{"K - S above ask", 0.39, 0.4, 2.0, 0, 1}));

TEST(DeviationScannerTest, StockOnOtherMarketPaysNoStockFeeAndMissingStockSkips) {
  Board board;
  OptionContract& c = board.Add("C1", "1", 2.9);
  // Neither rate group covers market "3", so the stock fee is 0 although both groups hold a rate
  // of 0.001.
  c.market_no = "3";
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(3.1, 3.2), '3');
  MonitorParameters params = Params();
  ParseFeeRateGroups("0.001,0.001", params.stock_fees);
  // Without a quote the underlying's prices read as 0 and nothing is built; adding the quote below
  // is the only change that brings the opportunity out.
  EXPECT_TRUE(Scan(board, quotes, params, ScanDeviation, board.lists().deviation).empty());
  quotes.Set("510050", Quote(2.99, 3.0), '3');
  auto found = Scan(board, quotes, params, ScanDeviation, board.lists().deviation);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_DOUBLE_EQ(found[0].opportunity.legs[1].fee, 0.0);
}

}  // namespace
