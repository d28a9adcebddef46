#include "platform/quotelink/market_simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Calls and puts of one strike and month whose books let a conversion or a reverse conversion pay:
// S ask + P ask < C bid + K, or C ask - P bid + K < S bid.
int ParityViolations(const boardmodel::Board& board, const std::vector<QuoteUpdate>& quotes) {
  const std::size_t first = board.underlyings.size();
  int n = 0;
  for (std::size_t i = 0; i < board.contracts.size(); ++i) {
    for (std::size_t j = 0; j < board.contracts.size(); ++j) {
      const auto &c = board.contracts[i], &p = board.contracts[j];
      if (!c.call || p.call || c.underlying != p.underlying || c.exercise_date != p.exercise_date ||
          c.strike != p.strike || c.multiplier != p.multiplier) {
        continue;
      }
      const QuoteUpdate& s = quotes[c.underlying];
      const QuoteUpdate &cq = quotes[first + i], &pq = quotes[first + j];
      if (cq.bid[0] > 0 && s.ask[0] + pq.ask[0] < cq.bid[0] + c.strike - 1e-9) ++n;
      if (pq.bid[0] > 0 && cq.ask[0] - pq.bid[0] + c.strike < s.bid[0] - 1e-9) ++n;
    }
  }
  return n;
}

// The fair market breaks no vertical and no parity bound (it prices at a zero rate, with no error
// of its own); a mispriced contract sits a few ticks below its model value and comes and goes.
TEST(MarketSimulator, MispricingsAreRareAndSmall) {
  MarketSimulator fair(TwoUnderlyings(), 5, 0.0);
  for (int step = 0; step < 20; ++step) {
    const auto& quotes = fair.Step(0.25);
    EXPECT_EQ(VerticalViolations(fair.board(), quotes), 0);
    EXPECT_EQ(ParityViolations(fair.board(), quotes), 0);
  }

  MarketSimulator busy(TwoUnderlyings(), 5, 0.05);
  std::size_t most = 0;
  int below = 0;
  for (int step = 0; step < 20; ++step) {
    const auto& quotes = busy.Step(0.25);
    most = std::max(most, busy.mispriced_now());
    const auto& board = busy.board();
    for (std::size_t i = 0; i < board.contracts.size(); ++i) {
      const auto& c = board.contracts[i];
      const auto& u = board.underlyings[c.underlying];
      const double model = boardmodel::ModelPrice(c.call, u.spot, c.strike, c.years,
                                                  boardmodel::SmileVol(u.vol, u.spot, c.strike, c.years),
                                                  boardmodel::kDemoRate);
      const QuoteUpdate& q = quotes[board.underlyings.size() + i];
      const double mid = (q.bid[0] + q.ask[0]) / 2;
      if (q.bid[0] > 0 && mid < model - 5 * boardmodel::kOptionTick) {
        ++below;
        // Never more than the largest edge (and the book's rounding) below the model.
        EXPECT_GT(mid, model - (boardmodel::kDemoEdgeTicksHigh + 3) * boardmodel::kOptionTick) << c.code;
      }
    }
  }
  EXPECT_GT(most, 0u);
  EXPECT_GT(below, 0);

  // The default chance keeps a demo board's mispricings to a few at a time.
  MarketSimulator demo(TwoUnderlyings(), 5, 0.0002);
  std::size_t at_once = 0;
  for (int step = 0; step < 200; ++step) {
    demo.Step(0.25);
    at_once = std::max(at_once, demo.mispriced_now());
  }
  EXPECT_LE(at_once, 6u);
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
