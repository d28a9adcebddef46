/*
 * Tests BoardAnswer alone, without files or a host: the fixture supplies a small board and two
 * fake lookups. Requests go through one helper that parses the JSON, and the fake figures lookup
 * records the codes it is asked for. The tests use that record to show when the service would be
 * called.
 */
#include "platform/host/board_api.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace arbihost {
namespace {

using nlohmann::json;

// Builds a row with the fields BoardAnswer reads; the underlying's code fills both target fields.
vantix::BoardRow Contract(const std::string& code, const std::string& underlying, char market, const char* type,
                          double strike, int expiry, int multiplier) {
  vantix::BoardRow row;
  row.stock_code = code;
  row.market_no = std::string(1, market);
  row.target_inter_code = underlying;
  row.target_report_code = underlying;
  row.warrant_type = type;
  row.vc_target_type = "01";
  row.exercise_price = strike;
  row.exercise_date = expiry;
  row.multiplier_unit = multiplier;
  return row;
}

class BoardAnswerTest : public ::testing::Test {
 protected:
  // 1004 alone has another multiplier, so it is the one adjusted contract, and 1005 alone expires
  // in January.
  BoardAnswerTest() {
    // Listed out of order on purpose: the answer sorts by expiry, strike, call before put.
    board_ = {Contract("1003", "510050", '1', "1", 2.6, 20270224, 10000),
              Contract("1001", "510050", '1', "1", 2.5, 20270224, 10000),
              Contract("1002", "510050", '1', "2", 2.5, 20270224, 10000),
              Contract("1004", "510050", '1', "1", 2.451, 20270224, 10265),
              Contract("1005", "510050", '1', "1", 2.5, 20270127, 10000),
              Contract("2001", "159919", '2', "2", 4.0, 20270324, 10000)};
    quote_ = [](int market, const std::string& code, quotelink::QuoteUpdate* out) {
      // Leaves one contract without a quote, to show that its row stays in the answer with a null
      // quote.
      if (code == "1003") return false;  // no quote
      out->market = market;
      out->code = code;
      out->last = code == "510050" ? 2.55 : 0.1;
      out->bid[0] = 0.09;
      out->ask[0] = 0.11;
      out->bid_volume[0] = 7;
      out->ask_volume[0] = 9;
      return true;
    };
    figures_ = [this](const vantix::BoardRow& row) -> std::optional<ContractFigures> {
      asked_.push_back(row.stock_code);
      // All zeros, but not an empty optional: the answer must turn these into nulls as well.
      if (row.stock_code == "1002") return ContractFigures{};  // the service found no volatility
      return ContractFigures{0.2, row.warrant_type == "1" ? 0.5 : -0.5, 0.1};
    };
  }

  // Runs for error answers too, so they must also be JSON with the right content type.
  json Ask(std::multimap<std::string, std::string> query, int* status = nullptr) {
    const WebAnswer answer = BoardAnswer(board_, quote_, figures_, query);
    if (status != nullptr) *status = answer.status;
    EXPECT_EQ(answer.content_type, "application/json");
    return json::parse(answer.body);
  }

  std::vector<vantix::BoardRow> board_;
  BoardQuoteLookup quote_;
  BoardFiguresLookup figures_;
  // Codes passed to the figures lookup, in call order.
  std::vector<std::string> asked_;
};

TEST_F(BoardAnswerTest, ListsUnderlyingsWithTheirMonths) {
  const json j = Ask({});
  ASSERT_EQ(j["underlyings"].size(), 2u);
  EXPECT_EQ(j["underlyings"][0]["code"], "510050");
  // Ascending, although the January contract stands last among this underlying's rows.
  EXPECT_EQ(j["underlyings"][0]["months"], json({202701, 202702}));
  EXPECT_EQ(j["underlyings"][0]["contracts"], 5);
  EXPECT_EQ(j["underlyings"][0]["quote"]["last"], 2.55);
  EXPECT_EQ(j["underlyings"][1]["market"], "2");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(BoardAnswerTest, OneMonthComesSortedWithFiguresAndAdjustedContractsMarked) {
  int status = 0;
  // The access token stands for a parameter meant for someone else; it must not disturb the
  // answer.
  const json j = Ask({{"underlying", "510050"}, {"month", "202702"}, {"access_token", "t"}}, &status);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(j["month"], 202702);
  EXPECT_EQ(j["underlying"]["quote"]["last"], 2.55);
  const json& c = j["contracts"];
  ASSERT_EQ(c.size(), 4u);
  std::vector<std::string> codes;
  for (const json& row : c) codes.push_back(row["code"]);
  // Strike 2.451 comes first, then the call and the put at 2.5, then 2.6. 1005 falls in another
  // month.
  EXPECT_EQ(codes, (std::vector<std::string>{"1004", "1001", "1002", "1003"}));
  EXPECT_TRUE(c[0]["adjusted"]);
  EXPECT_EQ(c[0]["multiplier"], 10265);
  EXPECT_FALSE(c[1]["adjusted"]);
  EXPECT_EQ(c[1]["type"], "C");
  EXPECT_EQ(c[2]["type"], "P");
  EXPECT_EQ(c[1]["iv"], 0.2);
  EXPECT_EQ(c[2]["delta"], nullptr);  // no volatility: no Greeks either
  EXPECT_EQ(c[2]["iv"], nullptr);
  EXPECT_EQ(c[1]["quote"]["bid_volume"], 7);
  EXPECT_EQ(c[3]["quote"], nullptr);
  EXPECT_EQ(asked_.size(), 4u);  // only the month asked for
}

TEST_F(BoardAnswerTest, AllMonthsWithoutFigures) {
  const json j = Ask({{"underlying", "510050"}});
  EXPECT_EQ(j["month"], nullptr);
  ASSERT_EQ(j["contracts"].size(), 5u);
  EXPECT_EQ(j["contracts"][0]["code"], "1005");
  // The key is absent, not null: figures were never asked for.
  EXPECT_FALSE(j["contracts"][0].contains("iv"));
  EXPECT_TRUE(asked_.empty());
}

TEST_F(BoardAnswerTest, RefusesBadValuesAndUnknownNames) {
  struct Case {
    std::multimap<std::string, std::string> query;
    int status;
  };
  // The first four are malformed: a path, a dash, month 13 and a full date. The last two are well
  // formed but not on the board, hence 404.
  const Case cases[] = {
      {{{"underlying", "../510050"}}, 400},
      {{{"underlying", "510050"}, {"month", "2027-2"}}, 400},
      {{{"underlying", "510050"}, {"month", "202713"}}, 400},
      {{{"underlying", "510050"}, {"month", "20270224"}}, 400},
      {{{"underlying", "600000"}}, 404},
      {{{"underlying", "510050"}, {"month", "202703"}}, 404},
  };
  for (const Case& c : cases) {
    int status = 0;
    const json j = Ask(c.query, &status);
    EXPECT_EQ(status, c.status) << c.query.begin()->second;
    EXPECT_TRUE(j.contains("error"));
  }
  // Refusals must come before any figures call.
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace arbihost
