/*
 * Writes a demo database from a generated two-underlying board and checks it by querying the file
 * over a separate connection. Most checks select the rows that break a rule and expect none, using
 * Column to collect results. One test instead feeds the stored positions of operator 8's vertical
 * into the close monitor's AddPositionRow and compares the profit with figures worked out from the
 * board's settlement prices. The fixture makes a new file for each test and deletes it afterwards.
 */
#include "platform/host/demo_data_db.h"

#include "close_monitor/close_profit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace arbihost {
namespace {

// Returns the first column as text, in a set: duplicates collapse and row order is lost. NULL
// becomes an empty string, so an empty set means that the query gave no rows.
std::set<std::string> Column(sqlite3* db, const std::string& sql) {
  std::set<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  // An ASSERT cannot be used in a function that returns a value. After a failed prepare `stmt`
  // stays null and the result is empty, which could satisfy an .empty() check, but this EXPECT has
  // already failed the test.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.insert(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(stmt);
  return out;
}

class DemoDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a file.
    path_ = std::filesystem::path(::testing::TempDir()) / ("demo_db_" + std::to_string(::getpid()) + ".db");
    boardmodel::BoardSpec layout;
    layout.date = 20261110;
    // MakePlans skips an underlying with fewer than five standard calls in its second month, so
    // the board must not be made too narrow.
    layout.strikes_per_side = 5;
    // Two underlyings are needed: the first supplies operator 7's plans and the second operator
    // 8's.
    layout.underlyings = {boardmodel::FullMarketUnderlyings()[0], boardmodel::FullMarketUnderlyings()[5]};
    boardmodel::Random rng(3);
    board_ = boardmodel::MakeBoard(layout, rng);
    DemoLogins logins{"trader", "limited-pw", "qzadmin", "admin-pw", "0123456789ABCDEF0123456789ABCDEF", "k3y"};
    std::string error;
    // A failure here skips the test body, but TearDown still runs. db_ is then still null, which
    // sqlite3_close accepts.
    ASSERT_EQ(WriteDemoDatabase(path_.string(), board_, logins, &error), 0) << error;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }

  std::filesystem::path path_;
  boardmodel::Board board_;
  sqlite3* db_ = nullptr;
};

TEST_F(DemoDatabaseTest, EveryPlanTypeWithInstancesAndPositions) {
  // Operator 7 has two custom plans, but the set folds them into a single "4".
  EXPECT_EQ(Column(db_, "SELECT c_investplan_type FROM tcl_investplan WHERE l_add_operator = 7"),
            (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_FALSE(Column(db_, "SELECT l_investplan_id FROM tcl_investplan WHERE l_add_operator = 8").empty());
  // Every plan has an instance with positions, every custom plan its band.
  EXPECT_TRUE(Column(db_, "SELECT l_investplan_id FROM tcl_investplan WHERE l_investplan_id NOT IN "
                          "(SELECT J.l_investplan_id FROM tcl_tradeinstance J JOIN tinstancestock I "
                          "ON I.l_batch_serial_no = J.l_instance_id)").empty());
  EXPECT_TRUE(Column(db_, "SELECT l_investplan_id FROM tcl_investplan WHERE c_investplan_type = '4' AND "
                          "l_investplan_id NOT IN (SELECT l_investplan_id FROM tcl_investplanparam)").empty());
  // Stock legs are there, in plans and in positions.
  EXPECT_FALSE(Column(db_, "SELECT D.vc_stock_code FROM tcl_investplandetail D JOIN tstockinfo S ON "
                           "S.c_market_no = D.c_market_no AND S.vc_report_code = D.vc_stock_code "
                           "WHERE S.c_stock_type = '1'").empty());
  // Plan legs are matched by market and report code, positions by inter code, so the two tables
  // need separate queries.
  EXPECT_FALSE(Column(db_, "SELECT I.vc_inter_code FROM tinstancestock I JOIN tstockinfo S ON "
                           "S.vc_inter_code = I.vc_inter_code WHERE S.c_stock_type = '1'").empty());
}

TEST_F(DemoDatabaseTest, LegsAndPositionsMatchTheSecurityMasterAndTheBoard) {
  // The LEFT JOIN keeps legs without a matching security and fills its columns with NULL, so the
  // query returns just the unmatched legs.
  EXPECT_TRUE(Column(db_, "SELECT D.vc_stock_code FROM tcl_investplandetail D LEFT JOIN tstockinfo S ON "
                          "S.c_market_no = D.c_market_no AND S.vc_report_code = D.vc_stock_code "
                          "WHERE S.vc_inter_code IS NULL").empty());
  EXPECT_TRUE(Column(db_, "SELECT I.vc_inter_code FROM tinstancestock I LEFT JOIN tstockinfo S ON "
                          "S.vc_inter_code = I.vc_inter_code WHERE S.vc_inter_code IS NULL").empty());
  // A position per leg: long for a buy, short for a sell, amount = units x lots.
  EXPECT_TRUE(Column(db_, "SELECT J.l_instance_id FROM tcl_tradeinstance J JOIN tcl_investplandetail D ON "
                          "D.l_investplan_id = J.l_investplan_id JOIN tstockinfo S ON S.c_market_no = D.c_market_no "
                          "AND S.vc_report_code = D.vc_stock_code LEFT JOIN tinstancestock I ON "
                          "I.l_batch_serial_no = J.l_instance_id AND I.vc_inter_code = S.vc_inter_code AND "
                          "I.c_position_flag = (CASE D.c_entrust_direction WHEN '1' THEN '1' ELSE '2' END) "
                          "WHERE I.l_current_amount IS NULL OR I.l_current_amount % D.l_entrust_unit <> 0")
                  .empty());
  std::set<std::string> codes;
  for (const auto& c : board_.contracts) codes.insert(c.code);
  // Every option in the security master must come from the board. With the equal counts checked
  // below, the two sets of codes are the same and no contract was left out.
  for (const std::string& code : Column(db_, "SELECT vc_report_code FROM tstockinfo WHERE c_stock_type <> '1'")) {
    EXPECT_TRUE(codes.count(code)) << code;
  }
  EXPECT_EQ(Column(db_, "SELECT vc_report_code FROM tstockinfo WHERE c_stock_type <> '1'").size(), codes.size());
}

// Operator 8's vertical is a bear call spread opened for a credit at yesterday's settlement prices.
// Marked at half of each leg's settlement price, the close monitor's formulas must show the credit
// less the mark less the fees as float profit, not a loss of the whole premium.
TEST_F(DemoDatabaseTest, ACreditSpreadShowsTheCreditLessTheMarkAsFloatProfit) {
  // The column numbers read in the loop follow this SELECT list, so both must be changed together.
  // Joining toptionproperty supplies the multiplier and admits option rows only.
  const char* sql =
      "SELECT I.c_position_flag, I.l_current_amount, I.l_buy_amount, I.l_sale_amount, I.en_buy_balance, "
      "I.en_sale_balance, I.en_buy_fee, I.en_sale_fee, G.l_multiplier_unit, S.c_stock_type, S.vc_report_code "
      "FROM tinstancestock I JOIN tstockinfo S ON S.vc_inter_code = I.vc_inter_code "
      "JOIN toptionproperty G ON G.vc_inter_code = I.vc_inter_code "
      "JOIN tcl_tradeinstance J ON J.l_instance_id = I.l_batch_serial_no "
      "JOIN tcl_investplan P ON P.l_investplan_id = J.l_investplan_id "
      "WHERE P.l_add_operator = 8 AND P.c_investplan_type = '1'";
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK);
  InstanceCloseResult result;
  double expected_float = 0.0;
  double credit = 0.0;
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    PositionRow row;
    row.position_flag = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    row.current_amount = sqlite3_column_int(stmt, 1);
    row.buy_amount = sqlite3_column_int(stmt, 2);
    row.sale_amount = sqlite3_column_int(stmt, 3);
    row.buy_balance = sqlite3_column_double(stmt, 4);
    row.sale_balance = sqlite3_column_double(stmt, 5);
    row.buy_fee = sqlite3_column_double(stmt, 6);
    row.sale_fee = sqlite3_column_double(stmt, 7);
    row.multiplier = sqlite3_column_int(stmt, 8);
    row.stock_type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 9));
    const std::string code = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 10));
    const boardmodel::Contract* contract = nullptr;
    for (const auto& c : board_.contracts) {
      if (c.code == code) contract = &c;
    }
    ASSERT_NE(contract, nullptr) << code;
    // For example, with settlements of 0.10 sold and 0.06 bought and 2 lots of 10000, the short
    // takes in 2000, is marked at 1000 and pays 3.4, making 996.6. The long pays 1200, is marked
    // at 600 and pays 3.4, making -603.4. The total of 393.2 is the credit of 800 less the mark of
    // 400 less fees of 6.8.
    const double mark = contract->settle / 2;
    // Worked out from the board, not from the stored balance, so a wrongly booked balance shows up
    // as a difference.
    const double premium = row.current_amount * row.multiplier * contract->settle;
    // The same rate per contract as WriteDemoDatabase books; a change there needs one here.
    const double fee = 1.7 * row.current_amount;
    if (row.position_flag == "2") {
      credit += premium;
      expected_float += premium - row.current_amount * row.multiplier * mark - fee;
    } else {
      credit -= premium;
      expected_float += row.current_amount * row.multiplier * mark - premium - fee;
    }
    // All three prices are equal, so the expected figure does not depend on which of them a
    // formula picks. `result` gathers both legs across the loop.
    AddPositionRow(row, ClosePrices{mark, mark, mark}, &result);
    ++rows;
  }
  sqlite3_finalize(stmt);
  // Without this, a query that matched nothing would leave both profits at zero and the
  // comparisons would prove little.
  ASSERT_EQ(rows, 2);
  EXPECT_GT(credit, 0.0);  // sold the dearer call: a credit spread
  // One sold contract per lot times the plan's 2 lots.
  EXPECT_EQ(result.short_amount, 2);
  EXPECT_LT(result.short_cost, 0.0);  // money taken in
  const double total_float = result.long_float_profit + result.short_float_profit + result.stock_float_profit;
  EXPECT_NEAR(total_float, expected_float, 1e-6);
  EXPECT_NEAR(result.close_profit, expected_float, 1e-6);  // closing at the marks
}

TEST_F(DemoDatabaseTest, LoginsForTheTwoStageLogin) {
  // Joining name and role into one string checks the pairing as well, so swapped roles would fail.
  EXPECT_EQ(Column(db_, "SELECT vc_user_name || ':' || c_user_role FROM dbgate_user"),
            (std::set<std::string>{"trader:L", "qzadmin:P"}));
  EXPECT_EQ(Column(db_, "SELECT vc_user_name || ':' || vc_password FROM qzuserpassword WHERE l_user_type = 5"),
            (std::set<std::string>{"qzadmin:0123456789ABCDEF0123456789ABCDEF"}));
  // Both test passwords contain "pw", so one stored in plain text would be counted. A new test
  // password must keep that fragment for the check to work.
  EXPECT_EQ(Column(db_, "SELECT count(*) FROM dbgate_user WHERE vc_password_hash LIKE '%pw%'"),
            (std::set<std::string>{"0"}));
  EXPECT_EQ(Column(db_, "SELECT count(*) FROM v$instance"), (std::set<std::string>{"1"}));
}

}  // namespace
}  // namespace arbihost
