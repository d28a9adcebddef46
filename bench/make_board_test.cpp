// make_board's output read back by the readers that consume it: vantix's board reader and the quotes
// CSV reader of quote-feed. Both must take every row, and the board must look like a listed market.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/quotelink/quotes_csv.h"
#include "platform/vantix/board_csv.h"
#include "port/child_process.h"

namespace {

bool OnTick(double price, double tick) { return std::fabs(price / tick - std::round(price / tick)) < 1e-6; }

TEST(MakeBoard, WritesABoardAndQuotesThatTheReadersTakeWhole) {
  auto dir = std::filesystem::temp_directory_path() / ("make_board_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string board_path = (dir / "option-board.csv").string();
  std::string quotes_path = (dir / "quotes.csv").string();
  auto run = port::RunAndCapture(
      {MAKE_BOARD_PATH, "--date", "20261222", "--seed", "7", "--board", board_path, "--quotes", quotes_path});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  testing::internal::CaptureStderr();
  vantix::BoardReadResult board = vantix::ReadBoard(board_path, "");
  std::map<std::string, quotelink::QuoteUpdate> quotes;
  quotelink::CsvReadResult read = quotelink::ReadQuotesCsv(
      quotes_path, [&](const quotelink::QuoteUpdate& q, int) { quotes[std::string(1, char(q.market)) + q.code] = q; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(board.ok) << board.error;
  ASSERT_TRUE(read.opened) << read.error;
  EXPECT_EQ(board.skipped, 0) << err;
  EXPECT_EQ(read.skipped, 0) << err;
  EXPECT_GE(board.rows.size(), 1800u);

  std::map<std::string, std::set<int>> months;
  std::set<std::string> codes;
  int adjusted = 0;
  for (const auto& row : board.rows) {
    EXPECT_TRUE(codes.insert(row.stock_code).second) << "duplicate " << row.stock_code;
    EXPECT_GT(row.exercise_date, 20261222) << row.stock_code;
    EXPECT_TRUE(row.warrant_type == "1" || row.warrant_type == "2");
    EXPECT_TRUE(row.market_no == "1" || row.market_no == "2");
    months[row.target_report_code].insert(row.exercise_date / 100);
    if (row.multiplier_unit != 10000) {
      ++adjusted;
    } else {
      double step = row.en_yesterday_close_price < 3 ? 0.05 : row.en_yesterday_close_price < 5 ? 0.1 : 0.25;
      EXPECT_TRUE(OnTick(row.exercise_price, step)) << row.stock_code << " strike " << row.exercise_price;
    }
    // Every contract and its underlying have a quote, bids below asks, on the option tick.
    auto q = quotes.find(row.market_no + row.stock_code);
    ASSERT_NE(q, quotes.end()) << row.stock_code;
    EXPECT_LT(q->second.bid[0], q->second.ask[0]);
    for (int n = 0; n < 5; ++n) {
      EXPECT_TRUE(OnTick(q->second.bid[n], 0.0001) && OnTick(q->second.ask[n], 0.0001)) << row.stock_code;
      if (n > 0) {
        EXPECT_GT(q->second.ask[n], q->second.ask[n - 1]);
      }
    }
    auto u = quotes.find(row.market_no + row.target_report_code);
    ASSERT_NE(u, quotes.end()) << row.target_report_code;
    // The underlying's book is in shares, of the size the ETFs trade: a stock leg of several option
    // units fills from one level.
    for (int n = 0; n < 5; ++n) {
      EXPECT_GE(u->second.ask_volume[n], 200000) << row.target_report_code;
      EXPECT_LE(u->second.ask_volume[n], 3000000) << row.target_report_code;
    }
  }
  EXPECT_GE(months.size(), 8u);
  for (const auto& [underlying, m] : months) EXPECT_EQ(m.size(), 4u) << underlying;
  EXPECT_GT(adjusted, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
