/*
 * Feeds hand-made position rows and a set of prices to AddPositionRow and compares the sums left
 * in an InstanceCloseResult with figures worked out on paper. The cases cover a long option, a
 * short option, a stock and a type that counts as neither, plus the cost rules for held amounts of
 * zero and below. Each call gets a fresh result, so a figure comes from one row alone.
 * ClassifyPosition is also checked directly, since its answer decides which group of sums a row
 * goes to.
 */
#include "close_monitor/close_profit.h"

#include <gtest/gtest.h>

namespace {

PositionRow Row(const char* stock_type, const char* flag, int c, int sa, int bu, double t_buy_balance, int m) {
  PositionRow r;
  r.stock_type = stock_type;
  r.position_flag = flag;
  r.current_amount = c;
  r.sale_amount = sa;
  r.buy_amount = bu;
  r.buy_balance = t_buy_balance;  // with BI = BF = 0 this is T (and T')
  r.multiplier = m;
  return r;
}

}  // namespace

// Worked by hand from the cost rules: T = BB + BI + BF, R = SR + BP + SB - SF.
TEST(CloseProfit, LongOptionSplitsCostBetweenHeldAndSold) {
  PositionRow r = Row("(", "1", 10, 10, 0, 2000.0, 10000);
  r.sale_balance = 1500.0;  // R = 1500
  InstanceCloseResult result;
  // The prices stand in the order last, selling, buying. The market value takes the last price
  // 0.05 and the close of a long takes the selling price 0.04; the buying price 0.06 plays no part
  // in the expected figures.
  AddPositionRow(r, ClosePrices{0.05, 0.04, 0.06}, &result);
  EXPECT_EQ(result.long_amount, 10);
  EXPECT_DOUBLE_EQ(result.long_cost, 1000.0);              // 2000 * 10 / 20
  EXPECT_DOUBLE_EQ(result.long_realized_profit, 500.0);    // 1500 - 2000 * 10 / 20
  EXPECT_DOUBLE_EQ(result.long_market_balance, 5000.0);    // 10 * 10000 * 0.05
  // Market value less the cost of the held part: 5000 - 1000. The realized 500 is not in it.
  EXPECT_DOUBLE_EQ(result.long_float_profit, 4000.0);
  EXPECT_DOUBLE_EQ(result.long_close_profit, 3000.0);      // 10 * 10000 * 0.04 - 1000
  EXPECT_DOUBLE_EQ(result.close_profit, 3000.0);
}

TEST(CloseProfit, CostRuleByHeldAmount) {
  struct Case {
    const char* name;
    const char* flag;
    int c, sa, bu;
    double expected_cost, expected_realized;
  } cases[] = {
      // N = 0 long: the whole T is cost, R is realized.
      {"long N=0", "1", 0, 0, 0, 2000.0, 300.0},
      // N < 0 long: nothing.
      {"long N<0", "1", -5, 0, 0, 0.0, 0.0},
      // Short N = 0 with buys: nothing, market values 0 as C + D = 0.
      {"short N=0 Bu=5", "2", 0, 0, 5, 0.0, 0.0},
      // Short N = 0 without buys: T' and R' (R' = SR + BP - SB - SF = 300 with SB = 0).
      {"short N=0 Bu=0", "2", 0, 0, 0, 2000.0, 300.0},
  };
  for (const auto& c : cases) {
    PositionRow r = Row("(", c.flag, c.c, c.sa, c.bu, 2000.0, 10000);
    r.shareout_right = 300.0;
    InstanceCloseResult result;
    AddPositionRow(r, ClosePrices{0.05, 0.05, 0.05}, &result);
    // Compared as a std::string because == on two const char* would compare addresses, not text.
    const bool is_long = std::string(c.flag) == "1";
    EXPECT_DOUBLE_EQ(is_long ? result.long_cost : result.short_cost, c.expected_cost) << c.name;
    EXPECT_DOUBLE_EQ(is_long ? result.long_realized_profit : result.short_realized_profit, c.expected_realized)
        << c.name;
    if (!is_long && c.c == 0) {
      EXPECT_DOUBLE_EQ(result.short_market_balance, 0.0) << c.name;
    }
  }
}

TEST(CloseProfit, ShortOptionClosesAtTheBuyingPrice) {
  // T' = BB + BI - BF = 1000 - 10 = 990; N = 4: cost = 990 * 4 / 4.
  PositionRow r = Row(")", "2", 4, 0, 0, 1000.0, 10000);
  r.buy_fee = 10.0;
  r.sale_balance = 2000.0;  // R' = -2000
  InstanceCloseResult result;
  AddPositionRow(r, ClosePrices{0.10, 0.09, 0.11}, &result);
  EXPECT_EQ(result.short_amount, 4);
  EXPECT_DOUBLE_EQ(result.short_cost, 990.0);
  EXPECT_DOUBLE_EQ(result.short_realized_profit, -2000.0);
  EXPECT_DOUBLE_EQ(result.short_market_balance, -4000.0);      // -(4) * 10000 * 0.10
  // The cost is taken off the negative market value: -4000 - 990.
  EXPECT_DOUBLE_EQ(result.short_float_profit, -4990.0);
  EXPECT_DOUBLE_EQ(result.short_close_profit, -4400.0 - 990.0);  // (-4 * 10000) * 0.11 - 990
}

TEST(CloseProfit, StockPositionHasNoMultiplier) {
  PositionRow r = Row("1", "1", 10000, 0, 0, 25000.0, 1);
  InstanceCloseResult result;
  AddPositionRow(r, ClosePrices{2.6, 2.59, 2.61}, &result);
  EXPECT_EQ(result.stock_amount, 10000);
  EXPECT_DOUBLE_EQ(result.stock_cost, 25000.0);
  EXPECT_DOUBLE_EQ(result.stock_market_balance, 26000.0);
  // A stock closes at the selling price like a long option: 25900 - 25000 = 900.
  EXPECT_DOUBLE_EQ(result.stock_close_profit, 10000 * 2.59 - 25000.0);
  EXPECT_DOUBLE_EQ(result.close_profit, result.stock_close_profit);
}

TEST(CloseProfit, UnknownSecurityTypeAddsNothing) {
  // A stock type gives kStock even with flag "2"; the flag picks between long and short only for
  // the option types "(" and ")".
  EXPECT_EQ(ClassifyPosition("F", "2"), PositionKind::kStock);
  EXPECT_EQ(ClassifyPosition(")", "1"), PositionKind::kLongOption);
  EXPECT_EQ(ClassifyPosition("(", "2"), PositionKind::kShortOption);
  EXPECT_EQ(ClassifyPosition("2", "1"), PositionKind::kOther);
  PositionRow r = Row("B", "1", 10, 0, 0, 2000.0, 1);
  InstanceCloseResult result;
  AddPositionRow(r, ClosePrices{1, 1, 1}, &result);
  // The row holds 10, so counting it in one of the three groups would make this sum differ from 0.
  EXPECT_EQ(result.long_amount + result.short_amount + result.stock_amount, 0);
  EXPECT_DOUBLE_EQ(result.close_profit, 0.0);
}
