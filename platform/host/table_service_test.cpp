/*
 * Checks function 5016 by building option quotes from the closed-form Black-Scholes price at a
 * known volatility and expecting the service to recover that volatility and the matching Greeks.
 * The fixture registers a service over two in-memory maps on a host; its tests edit the maps to
 * shape a case and then send a message through the host. The file-based test instead opens a
 * service on a real board, quote table and SQLite database and calls it directly, replacing and
 * truncating the quote table along the way. The last test leaves pricing out and looks contracts
 * up through dbgate, including a failed query and the recovery after it.
 */
#include "platform/host/table_service.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/black_scholes_reference.h"
#include "platform/host/dbgate_securities.h"
#include "platform/dbgate/test_database.h"
#include "arbi/password_cipher.h"
#include "platform/quotelink/quote_table.h"

namespace hostkit {
namespace {

constexpr int kToday = 20270101;
constexpr int kExpiry = 20270320;  // 78 days later
constexpr double kRate = 0.03;
constexpr double kVol = 0.25;
constexpr double kSpot = 3.05;

// The 78 days are written out here and not derived from kToday and kExpiry, so a change to either
// date must be made here as well. 78 / 365 is about 0.2137 years.
arbihost::BlackScholesInputs Inputs(arbihost::OptionKind kind, double strike) {
  return {kind, kSpot, strike, kRate, 78.0 / 365.0};
}

// A board contract on underlying 510050, where `type` is "1" for a call and "2" for a put. `code`
// is the report code, the same key the quotes use, and not the inter code of the securities map.
vantix::BoardRow Row(const std::string& code, const std::string& type, double strike, int expiry) {
  vantix::BoardRow row;
  row.stock_code = code;
  row.market_no = "1";
  row.target_inter_code = "510050";
  row.target_report_code = "510050";
  row.warrant_type = type;
  row.vc_target_type = "01";
  row.exercise_price = strike;
  row.exercise_date = expiry;
  row.multiplier_unit = 10000;
  return row;
}

// Fills the first book level only. Passing 0.0 for a side leaves that side of the book empty,
// which the one-sided cases rely on.
quotelink::QuoteUpdate Quote(const std::string& code, double last, double bid, double ask) {
  quotelink::QuoteUpdate q;
  q.market = '1';
  q.code = code;
  q.last = last;
  q.bid[0] = bid;
  q.ask[0] = ask;
  return q;
}

// The message a caller sends: item 5 the function, item 8 a request of intercode and risk_type.
TableFigures Call(Host& host, const std::string& inter_code, int* return_code) {
  auto request_pack = host.NewRequest({{"intercode", 'S', inter_code}, {"risk_type", 'I', "1"}});
  IMessage* request = host.message_factory().GetMessage();
  request->GetItem(3)->SetInt(0);
  request->GetItem(5)->SetInt(kTableServiceFunctionNo);
  request->GetItem(8)->SetRawData(request_pack->GetPackBuf(), request_pack->GetPackLen());
  IMessage* answer = nullptr;
  const int sent = host.Send(request, &answer, 5000);
  request->Release();
  TableFigures f;
  EXPECT_EQ(sent, kSendOk);
  // Without an answer `return_code` is left untouched. Callers preset it to -9, so a later check
  // for 0 fails instead of passing by accident.
  if (answer == nullptr) return f;
  *return_code = answer->GetItem(7)->GetInt();
  int length = 0;
  const void* bytes = answer->GetItem(8)->GetRawData(&length);
  arbi::HostPtr<UnpackerInterface> in(host.pack_service().GetUnPacker(bytes, length));
  EXPECT_NE(in, nullptr);
  if (in != nullptr) {
    // The initialisers follow the member order of TableFigures. Since the members are all doubles,
    // a swapped pair would compile and quietly compare the wrong figures.
    f = {in->GetDouble("en_delta"), in->GetDouble("en_gamma"),        in->GetDouble("en_theta"),
         in->GetDouble("en_vega"),  in->GetDouble("en_rho"),          in->GetDouble("en_theory_price"),
         in->GetDouble("en_last_price"), in->GetDouble("en_implied_volatility")};
  }
  // The unpacker was opened on bytes held by the answer, so the fields are read out before the
  // answer is released.
  answer->Release();
  return f;
}

// The service's lookups capture the fixture and search its maps on each call, so a test can change
// a quote after SetUp and the next message sees it.
class TableServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quotes whose mid is the Black-Scholes price at 25% volatility.
    call_price_ = arbihost::reference::ClosedForm(Inputs(arbihost::OptionKind::kCall, 3.0), kVol).theory_price;
    put_price_ = arbihost::reference::ClosedForm(Inputs(arbihost::OptionKind::kPut, 3.0), kVol).theory_price;
    // The mid of 3.049 and 3.051 equals the last price, 3.05, so the spot is the same whichever of
    // the two is used.
    quotes_["510050"] = Quote("510050", kSpot, 3.049, 3.051);
    // The call price is about 0.176, well away from the last price of 0.1111. Taking the
    // volatility from the last price instead of the mid would therefore miss the expected Greeks.
    quotes_["10000001"] = Quote("10000001", 0.1111, call_price_ - 0.002, call_price_ + 0.002);
    quotes_["10000003"] = Quote("10000003", 0.0777, put_price_ - 0.001, put_price_ + 0.001);
    // With spot 3.05 and strike 2.0 the call is worth at least 1.05 at any volatility, so no
    // volatility gives 0.5. The ask is empty, which leaves the last price as the one to work from.
    quotes_["10000005"] = Quote("10000005", 0.5, 0.5, 0.0);  // deep in the money, quoted far too low
    // Inter codes starting with 9 map to report codes starting with 1, so a lookup that skipped
    // the translation would find neither a board row nor a quote. The final flag separates options
    // from the stock.
    securities_["90000001"] = {'1', "10000001", true};
    securities_["90000003"] = {'1', "10000003", true};
    securities_["90000007"] = {'1', "10000007", true};  // an option the board does not list
    securities_["510050"] = {'1', "510050", false};
    // The last row expired on 20261220, before kToday, and serves as the expired contract.
    auto service = std::make_shared<TableService>(
        std::vector<vantix::BoardRow>{Row("10000001", "1", 3.0, kExpiry), Row("10000003", "2", 3.0, kExpiry),
                                      Row("10000005", "1", 2.0, kExpiry), Row("10000006", "1", 3.2, 20261220)},
        [this](const std::string& code) -> std::optional<SecurityRecord> {
          auto it = securities_.find(code);
          if (it == securities_.end()) return std::nullopt;
          return it->second;
        },
        [this](int market, const std::string& code, quotelink::QuoteUpdate* out) {
          auto it = quotes_.find(code);
          // The market must arrive as the character '1', not the number 1, or the quote counts as
          // missing.
          if (it == quotes_.end() || market != '1') return false;
          *out = it->second;
          return true;
        },
        kRate, [] { return kToday; });
    RegisterTableService(host_, service);
  }

  Host host_;
  // Closed-form prices at kVol for strike 3.0, set in SetUp before the quotes that are built
  // around them.
  double call_price_ = 0, put_price_ = 0;
  // Keyed by report code and holding the underlying as well as the options, while securities_ is
  // keyed by inter code.
  std::map<std::string, quotelink::QuoteUpdate> quotes_;
  std::map<std::string, SecurityRecord> securities_;
};

TEST_F(TableServiceTest, CallAndPutMatchClosedFormBlackScholes) {
  struct Case {
    const char* inter_code;
    arbihost::OptionKind kind;
    double last;
  };
  // The third case has no entry in securities_, so it is answered only if the service falls back
  // to matching the board's own contract codes. It must give the same figures as 90000001, which
  // translates to that contract.
  for (const Case& c : {Case{"90000001", arbihost::OptionKind::kCall, 0.1111},
                        Case{"90000003", arbihost::OptionKind::kPut, 0.0777},
                        Case{"10000001", arbihost::OptionKind::kCall, 0.1111}}) {  // a board code as inter code
    SCOPED_TRACE(c.inter_code);
    const arbihost::OptionFigures want = arbihost::reference::ClosedForm(Inputs(c.kind, 3.0), kVol);
    int code = -9;
    const TableFigures got = Call(host_, c.inter_code, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NEAR(got.delta, want.delta, 1e-6);
    EXPECT_NEAR(got.gamma, want.gamma, 1e-6);
    EXPECT_NEAR(got.theta, want.theta, 1e-6);
    EXPECT_NEAR(got.vega, want.vega, 1e-6);
    EXPECT_NEAR(got.rho, want.rho, 1e-6);
    EXPECT_NEAR(got.theory_price, want.theory_price, 1e-6);
    // The last price is passed through from the quote, although the volatility comes from the mid.
    EXPECT_DOUBLE_EQ(got.last_price, c.last);
    EXPECT_NEAR(got.implied_volatility, kVol, 1e-6);
  }
  // The log is not cleared between cases, so this covers the three calls together.
  EXPECT_EQ(host_.log().Count(2, "table service 5016"), 0);
}

TEST_F(TableServiceTest, OneSidedBookUsesTheLastPrice) {
  // The ask is empty and the bid sits 0.003 below the fair price. Only the last price leads back
  // to 25% volatility; using the bid would shift the volatility by about half a point and put
  // delta far outside the 1e-6 tolerance.
  quotes_["10000001"] = Quote("10000001", call_price_, call_price_ - 0.003, 0.0);
  int code = -9;
  const TableFigures got = Call(host_, "90000001", &code);
  const auto want = arbihost::reference::ClosedForm(Inputs(arbihost::OptionKind::kCall, 3.0), kVol);
  EXPECT_NEAR(got.delta, want.delta, 1e-6);
  EXPECT_NEAR(got.vega, want.vega, 1e-6);
}

TEST_F(TableServiceTest, StockIsDeltaOneAtItsLastPrice) {
  int code = -9;
  const TableFigures got = Call(host_, "510050", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(got.delta, 1.0);
  EXPECT_EQ(got.gamma, 0.0);
  EXPECT_EQ(got.vega, 0.0);
  // Exact comparison is right here, because the figure is the quoted price with no arithmetic on
  // it.
  EXPECT_EQ(got.last_price, kSpot);
  EXPECT_EQ(got.theory_price, kSpot);
}

// Covers separate ways to end without figures: an unknown code, an option absent from the board, a
// missing quote, a price no volatility explains and an expired contract. They still return 0,
// since an unusable contract is a normal answer with a warning.
TEST_F(TableServiceTest, UnusableContractsAnswerZerosAndOneWarning) {
  quotes_.erase("10000003");  // the put loses its quote
  struct Case {
    const char* inter_code;
    double last;  // a quoted last price is kept
  };
  for (const Case& c : {Case{"nope", 0.0}, Case{"90000007", 0.0}, Case{"90000003", 0.0}, Case{"10000005", 0.5},
                        Case{"10000006", 0.0}, Case{"", 0.0}}) {
    SCOPED_TRACE(c.inter_code);
    // Cleared for each case so that the count of 1 below belongs to this call alone.
    host_.log().Clear();
    int code = -9;
    const TableFigures got = Call(host_, c.inter_code, &code);
    EXPECT_EQ(code, 0);
    for (double v : {got.delta, got.gamma, got.theta, got.vega, got.rho, got.theory_price}) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(got.last_price, c.last);
    EXPECT_EQ(host_.log().Count(2, "table service 5016"), 1);
  }
}

// Delivery and outcome are reported separately: Send succeeds because an answer came back, and the
// refusal shows only as -1 in item 7.
TEST_F(TableServiceTest, UnreadableRequestIsRefused) {
  IMessage* request = host_.message_factory().GetMessage();
  request->GetItem(5)->SetInt(kTableServiceFunctionNo);
  request->GetItem(8)->SetRawData("junk", 4);
  IMessage* answer = nullptr;
  ASSERT_EQ(host_.Send(request, &answer, 5000), kSendOk);
  request->Release();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->GetItem(7)->GetInt(), -1);
  answer->Release();
}

// The files a host working directory holds: board, quote table, SQLite trading database, config.
TEST(TableServiceFiles, OpensBoardQuotesAndDatabaseFromTheWorkingDirectory) {
  // The process id in the name keeps concurrent runs apart, and remove_all clears what an earlier
  // run with the same id may have left.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("table_service_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string db_path = (dir / "trade.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // Only 90000001 gets a toptionproperty row. That row is what makes it an option, while 510050
  // without one is treated as a stock.
  const char* sql =
      "create table tstockinfo (vc_inter_code text primary key, c_market_no text, vc_report_code text,"
      " c_stock_type text, vc_stock_name text);"
      "create table toptionproperty (vc_inter_code text primary key, vc_target_code text, vc_target_type text);"
      "insert into tstockinfo values ('90000001','1','10000001',')','c'), ('510050','1','510050','1','s');"
      "insert into toptionproperty values ('90000001','510050','01');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // SqlitePathFromConfig reads it.
  std::ofstream(dir / "if-config.xml") << "<if-config><db><dbname>sqlite:" << db_path
                                        << "</dbname><username>u</username></db></if-config>";
  EXPECT_EQ(SqlitePathFromConfig((dir / "if-config.xml").string()), db_path);
  EXPECT_EQ(SqlitePathFromConfig((dir / "missing.xml").string()), "");

  std::string error;
  const std::string table_path = (dir / "quote-table.bin").string();
  {
    auto writer = quotelink::QuoteTableWriter::Open(table_path, 64, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_EQ(writer->Put(Quote("510050", 3.1, 3.09, 3.11), &error), 0) << error;
    ASSERT_EQ(writer->Put(Quote("10000001", 0.2, 0.19, 0.21), &error), 0) << error;
  }
  TableServiceSettings settings;
  settings.board_path = std::filesystem::absolute("testdata/option-board.csv").string();  // run in this folder
  settings.quote_table_path = table_path;
  settings.database_path = SqlitePathFromConfig((dir / "if-config.xml").string());
  std::string warning;
  auto service = OpenTableService(settings, &error, &warning);
  ASSERT_NE(service, nullptr) << error;
  EXPECT_EQ(warning, "");
  const TableResult option = service->Evaluate("90000001");
  EXPECT_EQ(option.warning, "");
  EXPECT_EQ(option.figures.last_price, 0.2);
  // The contract's terms come from the testdata board, so delta is bounded here instead of being
  // compared with a closed form.
  EXPECT_GT(option.figures.delta, 0.5);
  EXPECT_LT(option.figures.delta, 1.0);
  // The mid of 0.19 and 0.21 is 0.2, and pricing at the volatility implied by it must lead back to
  // 0.2.
  EXPECT_NEAR(option.figures.theory_price, 0.2, 1e-6);  // priced at its own implied volatility
  EXPECT_EQ(service->Evaluate("510050").figures.delta, 1.0);

  // The feed restarts on a new file: the service follows it (within its 200 ms check), and a table
  // truncated in place under it answers "no quote" instead of faulting.
  std::filesystem::remove(table_path);
  {
    auto writer = quotelink::QuoteTableWriter::Open(table_path, 64, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_EQ(writer->Put(Quote("510050", 3.1, 3.09, 3.11), &error), 0) << error;
    // A last price of 0.3 instead of 0.2 shows whether the answer came from the new file or from
    // the removed one.
    ASSERT_EQ(writer->Put(Quote("10000001", 0.3, 0.29, 0.31), &error), 0) << error;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(service->Evaluate("90000001").figures.last_price, 0.3);
  // No sleep follows, so the very next call has to cope with the shortened file without waiting
  // for the periodic check.
  ASSERT_EQ(truncate(table_path.c_str(), 4096), 0);
  EXPECT_EQ(service->Evaluate("90000001").figures.last_price, 0.0);

  settings.board_path = (dir / "no-board.csv").string();
  EXPECT_EQ(OpenTableService(settings, &error, &warning), nullptr);
  EXPECT_NE(error, "");
  std::filesystem::remove_all(dir);
}


// 5016 finds contracts in the trading database through libdbgate.so and the plug-in's two-stage
// login, so any backend the plug-in uses serves it; codes that are not plain codes never reach SQL,
// and a lost table is an error that the next call recovers from.
TEST(TableServiceDbgate, FindsContractsThroughThePluginsLogin) {
  if (std::getenv("ARBI_LIB_DIR") == nullptr) GTEST_SKIP() << "ARBI_LIB_DIR not set: no libdbgate.so";
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("table_service_dbgate_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string db = (dir / "trade.db").string();
  std::string cipher;
  // The config names only the probe login; the trader password sits enciphered in qzuserpassword.
  // The key used here must equal the config's encryptkey, and the password must equal the one
  // given to AddLogin for trader, or the second stage cannot succeed.
  ASSERT_EQ(password_cipher::Encipher("k3y", "Big$ecret", &cipher), 0);
  std::ofstream(dir / "fixture.sql")
      << "INSERT INTO v$instance VALUES ('orcl', '10.2.0.1.0');\n"
      << "INSERT INTO qzuserpassword VALUES (5, 'trader', '" << cipher << "');\n"
      << "INSERT INTO tstockinfo (vc_inter_code, c_market_no, vc_report_code, c_stock_type, vc_stock_name) VALUES "
         "('90000001', '1', '10000001', ')', 'c'), ('510050', '1', '510050', '1', 's');\n"
      << "INSERT INTO toptionproperty (vc_inter_code, vc_target_code, vc_target_type, c_warrant_type, "
         "en_exercise_price, l_exercise_date, l_multiplier_unit) VALUES ('90000001', '510050', '01', '1', 2.5, "
         "20270127, 10000);\n";
  std::string error;
  ASSERT_EQ(dbgate::testing::CreateDatabase(db, {(dir / "fixture.sql").string()}, error), 0) << error;
  ASSERT_EQ(dbgate::testing::AddLogin(db, "probe", "probe-pw", 'L', error), 0) << error;
  ASSERT_EQ(dbgate::testing::AddLogin(db, "trader", "Big$ecret", 'P', error), 0) << error;
  const std::string config = (dir / "if-config.xml").string();
  std::ofstream(config) << "<if-config><db><dbname>sqlite:" << db << "</dbname><username>probe</username>"
                        << "<password>probe-pw</password><encryptkey>k3y</encryptkey></db></if-config>";

  DbgateSecurities securities(config, "");
  std::optional<SecurityRecord> option = securities.Find("90000001", &error);
  ASSERT_TRUE(option.has_value()) << error;
  EXPECT_EQ(option->market, '1');
  EXPECT_EQ(option->report_code, "10000001");
  EXPECT_TRUE(option->has_option_property);
  std::optional<SecurityRecord> stock = securities.Find("510050", &error);
  ASSERT_TRUE(stock.has_value()) << error;
  EXPECT_FALSE(stock->has_option_property);
  error.clear();
  // An empty result has two meanings, and only `error` tells them apart: blank for an unknown
  // code, set for a failed lookup. It is cleared first so that old text cannot blur this.
  EXPECT_FALSE(securities.Find("99999999", &error).has_value());
  EXPECT_EQ(error, "");  // unknown, not an error
  EXPECT_FALSE(securities.Find("x' or '1'='1", &error).has_value());
  EXPECT_EQ(error, "");  // never sent

  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  // Renaming through a separate connection makes the table vanish for the open lookup while its
  // rows survive, so renaming it back restores the data without a new insert.
  ASSERT_EQ(sqlite3_exec(handle, "alter table tstockinfo rename to tstockinfo_away", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(securities.Find("90000001", &error).has_value());
  EXPECT_NE(error.find("query failed"), std::string::npos) << error;
  ASSERT_EQ(sqlite3_exec(handle, "alter table tstockinfo_away rename to tstockinfo", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(handle);
  error.clear();
  // The same object is used again without being rebuilt, which shows that a failed query does not
  // leave it unusable.
  EXPECT_TRUE(securities.Find("90000001", &error).has_value()) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hostkit
