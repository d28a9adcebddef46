// 2805 end to end: arbi-host once over a working directory with a SQLite trading database, the option
// board and a quote table, through the plug-in, dbgate and the host's table service 5016.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "arbi/password_cipher.h"
#include "platform/dbgate/test_database.h"
#include "platform/quotelink/quote_table.h"

namespace {

namespace fs = std::filesystem;

// Collects the command's standard output until the pipe closes. A pipe that cannot be opened gives
// an empty string, and the exit status is not passed on, so the caller judges the run by its
// output.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Bid and ask lie 0.001 either side of the price, so their midpoint is the last price: 3.02 gives
// 3.019 and 3.021.
quotelink::QuoteUpdate Quote(const std::string& code, double price) {
  quotelink::QuoteUpdate q;
  q.market = '1';
  q.code = code;
  q.last = price;
  q.bid[0] = price - 0.001;
  q.ask[0] = price + 0.001;
  return q;
}

TEST(RiskIndexEndToEnd, ArbiHostOnceAnswersTheOperatorsGreeks) {
  const char* bin_dir = std::getenv("ARBI_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr);
  // The process id keeps parallel runs apart, and the directory is cleared first in case an
  // earlier process with the same id left files behind.
  const fs::path dir = fs::path(::testing::TempDir()) / ("risk_index_e2e_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string db = (dir / "trade.db").string();
  std::string error;
  ASSERT_EQ(dbgate::testing::CreateDatabase(db, {"testdata/positions.sql"}, error), 0) << error;
  ASSERT_EQ(dbgate::testing::AddLogin(db, "trader", "trader-pw", 'L', error), 0) << error;
  ASSERT_EQ(dbgate::testing::AddLogin(db, "qzadmin", "adm-secret", 'P', error), 0) << error;
  std::string cipher;
  // The cipher text goes into the qzadmin row inserted below, so the password enciphered here has
  // to be the one given to AddLogin for that user.
  ASSERT_EQ(password_cipher::Encipher("Wr7bZk2pYc5m", "adm-secret", &cipher), 0);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  const std::string sql = "insert into v$instance values ('orcl','10.2.0.1.0');"
                          "insert into qzuserpassword values (5,'qzadmin','" + cipher + "');";
  ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(handle);
  // The database is named relative to the working directory, which is the directory passed as
  // --workdir below.
  std::ofstream(dir / "if-config.xml") << "<if-config><db><dbname>sqlite:trade.db</dbname><username>trader</username>"
                                          "<password>trader-pw</password><encryptkey></encryptkey></db>"
                                          "<log><loglevel>2</loglevel></log></if-config>";
  fs::copy_file("testdata/option-board.csv", dir / "option-board.csv");
  {
    // The writer lives only inside this block, so it is destroyed before arbi-host is started on
    // the same directory.
    auto writer = quotelink::QuoteTableWriter::Open((dir / "quote-table.bin").string(), 64, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (const auto& q : {Quote("510050", 3.02), Quote("10000001", 0.159), Quote("10000002", 0.1074),
                          Quote("10000003", 0.1304), Quote("10000004", 0.1901)}) {
      ASSERT_EQ(writer->Put(q, &error), 0) << error;
    }
  }

  const std::string out = RunCommand(std::string(bin_dir) + "/arbi-host once 2805 --workdir " + dir.string() +
                              " --log-file " + (dir / "host.log").string() + " operator_no:I=7 risk_type:I=1");
  // With exceptions switched off, bad JSON gives a discarded value, and the next check can print
  // the raw output.
  const nlohmann::json reply = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << out;
  ASSERT_EQ(reply["rows"].size(), 3u) << out;
  // Index 13 is the fourteenth column, stock_detail. The largest instance has five positions, so
  // the width is 300 * 5 + 256 = 1756.
  EXPECT_EQ(reply["columns"][13]["width"], 1756);

  // Keyed by instance id, so the checks below do not depend on the order of the answer's rows.
  std::map<int, nlohmann::json> rows;
  for (const auto& row : reply["rows"]) rows[row["instance_id"].get<int>()] = row;
  // Vertical spread: long the 3.0 call, short the 3.1 call: a positive, smaller Delta than the long leg.
  const auto& vertical = rows.at(20);
  const double long_leg = vertical["stock_detail"]["rows"][0]["hold_Delta"].get<double>();
  EXPECT_GT(vertical["total_Delta"].get<double>(), 0.0);
  EXPECT_LT(vertical["total_Delta"].get<double>(), std::abs(long_leg));
  // Two contracts at 0.159 with a multiplier of 10000 are worth 3180; the short leg does not
  // reduce this balance.
  EXPECT_DOUBLE_EQ(vertical["long_market_balance"].get<double>(), 2 * 0.159 * 10000);
  // Conversion: the stock leg arrives and the position is about Delta-neutral (within 1% of its shares).
  const auto& conversion = rows.at(30);
  EXPECT_EQ(conversion["stock_detail"]["rows"].size(), 3u);
  EXPECT_NEAR(conversion["total_Delta"].get<double>(), 0.0, 100.0);
  // The stock value counts 500 more than the 10000 shares: 10500 * 3.02 = 31710.
  EXPECT_DOUBLE_EQ(conversion["stock_market_balance"].get<double>(), (10000 + 500) * 3.02);
  fs::remove_all(dir);
}

}  // namespace
