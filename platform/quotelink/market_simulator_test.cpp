#include "platform/quotelink/market_simulator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quotelink {
namespace {

boardmodel::Board TwoUnderlyings() {
  boardmodel::BoardSpec layout;
  layout.date = 20261110;
  layout.strikes_per_side = 6;
  layout.underlyings = {boardmodel::FullMarketUnderlyings()[0], boardmodel::FullMarketUnderlyings()[5]};
  boardmodel::Random rng(7);
  return boardmodel::MakeBoard(layout, rng);
}

bool OnTick(double price, double tick) { return std::abs(price / tick - std::round(price / tick)) < 1e-6; }

// Calls whose ask is below the bid of the next higher strike (same month and multiplier): a
// vertical spread that pays to open.
int VerticalViolations(const boardmodel::Board& board, const std::vector<QuoteUpdate>& quotes) {
  const std::size_t first = board.underlyings.size();
  int n = 0;
  for (std::size_t i = 0; i < board.contracts.size(); ++i) {
    for (std::size_t j = 0; j < board.contracts.size(); ++j) {
      const auto &a = board.contracts[i], &b = board.contracts[j];
      if (!a.call || !b.call || a.underlying != b.underlying || a.exercise_date != b.exercise_date ||
          a.multiplier != b.multiplier || b.strike <= a.strike) {
        continue;
      }
      if (quotes[first + i].ask[0] < quotes[first + j].bid[0] - 1e-9) ++n;
    }
  }
  return n;
}

TEST(MarketSimulator, BooksAreOrderedOnTheTickAndTheSameForASeed) {
  MarketSimulator one(TwoUnderlyings(), 3, 0.0);
  MarketSimulator two(TwoUnderlyings(), 3, 0.0);
  const double start = one.board().underlyings[0].spot;
  for (int step = 0; step < 50; ++step) {
    const auto& a = one.Step(0.25);
    const auto& b = two.Step(0.25);
    ASSERT_EQ(a.size(), one.board().underlyings.size() + one.board().contracts.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].code, b[i].code);
      ASSERT_EQ(a[i].ask[0], b[i].ask[0]);
      const double tick = i < one.board().underlyings.size() ? boardmodel::kUnderlyingTick : boardmodel::kOptionTick;
      ASSERT_GT(a[i].ask[0], a[i].bid[0]) << a[i].code;
      for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(OnTick(a[i].ask[n], tick) && OnTick(a[i].bid[n], tick)) << a[i].code;
        if (n > 0) {
          ASSERT_GT(a[i].ask[n], a[i].ask[n - 1]);
        }
        ASSERT_GT(a[i].ask_volume[n], 0);
        // Underlyings trade in shares, hundreds of thousands to millions a level.
        if (i < one.board().underlyings.size()) {
          ASSERT_GE(a[i].ask_volume[n], 200000) << a[i].code;
        }
      }
    }
  }
  EXPECT_NE(one.board().underlyings[0].spot, start);  // the market moved
}

TEST(MarketSimulator, MispricingsComeAndGoAndBreakTheVerticalBound) {
  MarketSimulator fair(TwoUnderlyings(), 5, 0.0);
  for (int step = 0; step < 20; ++step) EXPECT_EQ(VerticalViolations(fair.board(), fair.Step(0.25)), 0);

  MarketSimulator busy(TwoUnderlyings(), 5, 0.05);
  int violations = 0;
  std::size_t most = 0;
  for (int step = 0; step < 20; ++step) {
    violations += VerticalViolations(busy.board(), busy.Step(0.25));
    most = std::max(most, busy.mispriced_now());
  }
  EXPECT_GT(most, 0u);
  EXPECT_GT(violations, 0);
}

TEST(MarketSimulator, BoardRowsBecomeTheModelBoard) {
  vantix::BoardRow call;
  call.stock_code = "10005001";
  call.market_no = "1";
  call.target_report_code = "510050";
  call.warrant_type = "1";
  call.exercise_price = 2.5;
  call.en_yesterday_close_price = 2.6;
  call.exercise_date = 20261223;
  call.multiplier_unit = 10000;
  vantix::BoardRow put = call;
  put.stock_code = "10005002";
  put.warrant_type = "2";
  boardmodel::Random rng(1);
  const boardmodel::Board board = BoardFromRows({call, put}, 20261222, rng);
  ASSERT_EQ(board.underlyings.size(), 1u);
  EXPECT_DOUBLE_EQ(board.underlyings[0].spot, 2.6);
  ASSERT_EQ(board.contracts.size(), 2u);
  EXPECT_TRUE(board.contracts[0].call);
  EXPECT_FALSE(board.contracts[1].call);
  EXPECT_NEAR(board.contracts[0].years, 1.0 / 365, 1e-12);
}

}  // namespace
}  // namespace quotelink
