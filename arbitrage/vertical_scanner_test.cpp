/*
 * Runs ScanVertical over small boards of one option type with faked quotes and compares the
 * opportunities found with values worked by hand. Each test goes the same way: contracts are added
 * to a Board, Build makes its combination lists, FakeQuotes supplies prices by contract code, and
 * Scan returns what the scanner stored. The parameterized table covers the upper and lower bound
 * of calls and puts, including prices exactly at the bound. The single tests cover leg details and
 * cost, rounding of strike gaps, missing quotes, amount type 0 and zero prices.
 */
#include <gtest/gtest.h>

#include "arbitrage/scan_test_support.h"

using namespace scan_test;

namespace {

// One row of the table: the quotes of strikes 2.5 and 2.6 and the result they must give. When
// expected is 0 the fields after it are not checked.
struct VerticalCase {
  const char* what;
  const char* type;
  double b1, a1, b2, a2;
  int expected;  // opportunities found
  // 1 for the upper bound, 2 for the lower, for calls and puts alike.
  int arbi_type;
  double low, high;
  // The plan name marks the sold strike (S) and the bought one (B), so it also pins which way
  // round the legs are traded.
  const char* name;
};

class VerticalScanner : public ::testing::TestWithParam<VerticalCase> {};

TEST_P(VerticalScanner, BoundsAndYields) {
  const VerticalCase& c = GetParam();
  Board board;
  board.Add("C1", c.type, 2.5);
  board.Add("C2", c.type, 2.6);
  board.Build();
  FakeQuotes quotes;
  // Volumes follow the prices, bid side first: 7 on the bid, 8 on the ask.
  quotes.Set("C1", Quote(c.b1, c.a1, 7, 8));
  quotes.Set("C2", Quote(c.b2, c.a2, 6, 5));
  auto found = Scan(board, quotes, Params(), ScanVertical, board.lists().vertical);
  // Must be an ASSERT: the checks below read found[0], which does not exist when the scan finds
  // nothing.
  ASSERT_EQ(found.size(), static_cast<size_t>(c.expected)) << c.what;
  if (c.expected == 0) return;
  EXPECT_EQ(found[0].opportunity.arbi_type, c.arbi_type) << c.what;
  EXPECT_NEAR(found[0].key.low_yield, c.low, 1e-6) << c.what;
  EXPECT_NEAR(found[0].key.high_yield, c.high, 1e-6) << c.what;
  EXPECT_EQ(found[0].key.plan_name, c.name) << c.what;
  EXPECT_EQ(found[0].opportunity.strategy, '1');
}

// Yields worked by hand, all multipliers 10000, K1 = 2.5, K2 = 2.6.
INSTANTIATE_TEST_SUITE_P(
    Table, VerticalScanner,
    ::testing::Values(
        // B1 - A2 = 0.11 > 0.1: high 2000 - 900, low 1100 - 26000 + 25000.
        VerticalCase{"call upper", "1", 0.20, 0.21, 0.08, 0.09, 1, 1, 100, 1100, "510050购3月<2.50(S)2.60(B)>"},
        VerticalCase{"call upper equal", "1", 0.20, 0.21, 0.08, 0.10, 0, 0, 0, 0, ""},
        // B2 = A1 holds (non-strict): low 0, high 0 - 25000 + 26000.
        VerticalCase{"call lower equal", "1", 0.12, 0.10, 0.10, 0.11, 1, 2, 0, 1000, "510050购3月<2.50(B)2.60(S)>"},
        // B2 - A1 = 0.15 > 0.1: high 3000 - 1500, low 1500 - 26000 + 25000.
        VerticalCase{"put upper", "2", 0.14, 0.15, 0.30, 0.31, 1, 1, 500, 1500, "510050沽3月<2.50(B)2.60(S)>"},
        // B1 = A2 holds: low 0, high 0 - 25000 + 26000.
        VerticalCase{"put lower equal", "2", 0.20, 0.21, 0.19, 0.20, 1, 2, 0, 1000, "510050沽3月<2.50(S)2.60(B)>"},
        VerticalCase{"put upper equal", "2", 0.14, 0.15, 0.25, 0.31, 0, 0, 0, 0, ""},
        VerticalCase{"zero bid skips", "1", 0.0, 0.21, 0.08, 0.09, 0, 0, 0, 0, ""}));

// The prices give a call upper bound, 0.20 - 0.09 = 0.11 > 0.1, so C1 is sold at its bid and C2
// bought at its ask.
TEST(VerticalScannerTest, LegsDepositsFeesAndCost) {
  Board board;
  board.Add("C1", "1", 2.5, 20240327, 10000, "510050", 2250.0);
  board.Add("C2", "1", 2.6);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(0.20, 0.21, 7, 8));
  quotes.Set("C2", Quote(0.08, 0.09, 6, 5));
  MonitorParameters params = Params();
  params.riskfree_rate = 0.03;
  SetOpktFee("2|2.5|0.3|0.3", params.option_fees);
  auto found = Scan(board, quotes, params, ScanVertical, board.lists().vertical);
  ASSERT_EQ(found.size(), 1u);
  const ArbitrageOpportunity& o = found[0].opportunity;
  ASSERT_EQ(o.legs.size(), 2u);
  EXPECT_EQ(o.legs[0].stock_code, "C1");
  // Direction "2" is the sold leg, "1" the bought one.
  EXPECT_EQ(o.legs[0].direction, "2");
  EXPECT_DOUBLE_EQ(o.legs[0].price, 0.20);
  EXPECT_EQ(o.legs[0].unit, 1);
  EXPECT_DOUBLE_EQ(o.legs[0].deposit, 2250.0);
  // 2250 x (e^(0.03 x 30 / 365) - 1)
  EXPECT_NEAR(o.legs[0].deposit_interest, 5.555, 1e-3);
  EXPECT_EQ(o.legs[1].stock_code, "C2");
  EXPECT_EQ(o.legs[1].direction, "1");
  // Only the sold leg ties up a deposit, so the total below equals that of C1 alone.
  EXPECT_DOUBLE_EQ(o.legs[1].deposit, 0.0);
  EXPECT_DOUBLE_EQ(o.deposit_value, 2250.0);
  EXPECT_NEAR(o.deposit_interest, 5.555, 1e-3);
  EXPECT_DOUBLE_EQ(o.total_fee, 4.6);  // (2 + 0.3) per class-01 leg
  // The bought premium, fees and deposit make 900 + 4.6 + 2250 = 3154.6; neither the premium
  // received for C1 nor the deposit interest enters.
  EXPECT_NEAR(o.total_cost, 0.09 * 10000 + 4.6 + 2250.0, 1e-9);
  EXPECT_EQ(found[0].key.open_amount, 5);  // min(bid volume 7 of C1, ask volume 5 of C2)
}

// Strike gaps whose doubles differ in the last bits from the price difference compare as equal.
TEST(VerticalScannerTest, EqualDecimalGapIsNoOpportunity) {
  // In doubles 2.3 - 2.2 comes out slightly below 0.1 while 0.20 - 0.10 does not, so a plain
  // strict comparison would report a call upper bound here; the epsilon in the bound absorbs the
  // difference.
  Board board;
  board.Add("C1", "1", 2.2);
  board.Add("C2", "1", 2.3);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(0.20, 0.21));
  quotes.Set("C2", Quote(0.09, 0.10));
  EXPECT_TRUE(Scan(board, quotes, Params(), ScanVertical, board.lists().vertical).empty());
}

TEST(VerticalScannerTest, MissingQuoteSkipsOnlyItsCombinations) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("C2", "1", 2.6);
  board.Add("C3", "1", 2.7);
  board.Build();
  // Three strikes of one month pair up as C1/C2, C1/C3 and C2/C3.
  ASSERT_EQ(board.lists().vertical.size(), 3u);
  FakeQuotes quotes;
  quotes.Set("C1", Quote(0.25, 0.26));
  quotes.Set("C3", Quote(0.02, 0.03));  // C1/C3: 0.22 > 0.2
  auto found = Scan(board, quotes, Params(), ScanVertical, board.lists().vertical);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key.plan_name, "510050购3月<2.50(S)2.70(B)>");
  // C2/C3 gives only 0.08 - 0.03 = 0.05 against a strike gap of 0.1.
  quotes.Set("C2", Quote(0.08, 0.09));  // C1/C2: 0.16 > 0.1; C2/C3 none
  found = Scan(board, quotes, Params(), ScanVertical, board.lists().vertical);
  ASSERT_EQ(found.size(), 2u);
}

TEST(VerticalScannerTest, AmountTypeZeroStillStores) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("C2", "1", 2.6);
  board.Build();
  FakeQuotes quotes;
  quotes.Set("C1", Quote(0.20, 0.21, 7, 8));
  quotes.Set("C2", Quote(0.08, 0.09, 6, 5));
  auto found = Scan(board, quotes, Params(1, 0), ScanVertical, board.lists().vertical);
  ASSERT_EQ(found.size(), 1u);
  // The quoted volumes would allow 5, as in the cost test, but amount type 0 leaves the amount at
  // 0 without dropping the opportunity.
  EXPECT_EQ(found[0].key.open_amount, 0);
}

// Price type 0 reads the level-0 price on both sides; a level-0 price of 0 skips.
TEST(VerticalScannerTest, LevelZeroPriceOfZeroSkips) {
  Board board;
  board.Add("C1", "1", 2.5);
  board.Add("C2", "1", 2.6);
  board.Build();
  FakeQuotes quotes;
  QuoteSnapshot q1 = Quote(0.20, 0.21);
  // Bid and ask stay at values that give an opportunity at price type 1, so the empty result can
  // come only from the zero level-0 price.
  q1.last = 0.0;
  quotes.Set("C1", q1);
  quotes.Set("C2", Quote(0.08, 0.09));
  EXPECT_TRUE(Scan(board, quotes, Params(0, 1), ScanVertical, board.lists().vertical).empty());
}

}  // namespace
