/*
 * Runs CalcuRiskIndex against a real SQLite database filled from a fixture script, with the table
 * service played by a handler that looks up Greeks in a map. The fixture class owns the
 * connection, the fetcher and the call context; a test runs a request, and ReadAnswer unpacks the
 * result, nested packs included, into plain structs to compare. Other cases swap in failing
 * fetchers, a service that never replies, two contexts on two threads, or the host's own table
 * service. The last test checks the query text alone.
 */
#include "risk_index/risk_index.h"
#include "plugin/error_reply.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/dbgate/result_xml.h"
#include "platform/dbgate/sqlite_backend.h"
#include "platform/dbgate/test_database.h"
#include "platform/host/black_scholes_reference.h"
#include "platform/host/table_service.h"
#include "arbi/host_ptr.h"
#include "platform/pack/request_builder.h"
#include "risk_index/risk_index_query.h"
#include "runtime/qz_log.h"
#include "runtime/service_caller_test_double.h"

namespace {

using arbi::HostPtr;
using arbi::testing::FakeCallContext;

// The map entries below fill this struct by position, so the order of the fields matters; those
// left out stay 0.
struct Greeks {
  double delta = 0, gamma = 0, theta = 0, vega = 0, rho = 0, theory = 0, last = 0;
};
using GreeksTable = std::map<std::string, Greeks>;

IPackService& Packs() { return arbi::pack::SharedPackService(); }

// Answers 5016 from `table` by intercode; an unknown code gets a business error set.
void ServeGreeks(FakeCallContext& context, GreeksTable table) {
  // The handler holds its own copy of the table, so the caller's map may go out of scope. A test
  // may call this again to replace the table that SetUp installed.
  context.Serve([table](UnpackerInterface* request, PackerInterface* reply) {
    const char* code = request != nullptr ? request->GetStr("intercode") : nullptr;
    reply->BeginPack();
    const auto found = code != nullptr ? table.find(code) : table.end();
    // When the request is null, `found` is the end of the table, so the left side of the test
    // already holds and GetInt is not called on a null request.
    if (found == table.end() || request->GetInt("risk_type") <= 0) {
      reply->AddField("error_no", 'I', 255, 4);
      reply->AddField("error_info", 'S', 255, 4);
      reply->AddInt(2001);
      reply->AddStr("unknown contract");
      reply->EndPack();
      return 2001;
    }
    const Greeks& g = found->second;
    // The seven names pair by position with the seven values added below.
    for (const char* name : {"en_delta", "en_gamma", "en_theta", "en_vega", "en_rho", "en_theory_price", "en_last_price"}) {
      reply->AddField(name, 'D', 255, 4);
    }
    for (double v : {g.delta, g.gamma, g.theta, g.vega, g.rho, g.theory, g.last}) reply->AddDouble(v);
    reply->EndPack();
    return 0;
  });
}

// The Greeks of the fixture's contracts: the two 3.0 options (call 90000001, put 90000003) priced
// by Black-Scholes at the same strike and expiry, so call Delta - put Delta = 1.
GreeksTable FixtureGreeks() {
  using arbihost::OptionKind;
  // Spot and strike are both 3.0. The put is a copy with only its kind changed, since the Delta
  // difference of exactly 1 holds only when all other inputs are the same.
  const arbihost::BlackScholesInputs call{OptionKind::kCall, 3.0, 3.0, 0.02, 90.0 / 365.0};
  arbihost::BlackScholesInputs put = call;
  put.kind = OptionKind::kPut;
  const auto c = arbihost::reference::ClosedForm(call, 0.25);
  const auto p = arbihost::reference::ClosedForm(put, 0.25);
  GreeksTable t;
  // The last price is set apart from the theoretical price, so a test that reads one in place of
  // the other fails.
  t["90000001"] = {c.delta, c.gamma, c.theta, c.vega, c.rho, c.theory_price, 0.10};
  t["90000002"] = {0.30, 1.1, -0.0008, 0.003, 0.001, 0.06, 0.05};
  t["90000003"] = {p.delta, p.gamma, p.theta, p.vega, p.rho, p.theory_price, 0.08};
  t["90000004"] = {-0.70, 1.0, -0.0007, 0.003, -0.002, 0.16, 0.15};
  t["90000009"] = {0.50, 0.01, -0.1, 0.2, 0.1, 50.0, 49.0};
  // The share itself: Delta 1 and no other Greeks, so a stock leg's holding Delta equals its
  // number of shares.
  t["510050"] = {1.0, 0, 0, 0, 0, 3.0, 3.0};
  return t;
}

// ReadAnswer fills this by position, so the fields must keep the order of the values there.
struct DetailRow {
  std::string name;
  char stock_type;
  char market;
  int amount;
  double last, theory, delta, hold_delta, hold_gamma, hold_vega;
};
// The detail map is keyed by stock code, so two positions with the same code would become one
// entry; the size checks in the tests rely on distinct codes within an instance.
struct AnswerRow {
  int instance_id, plan_id, detail_width;
  std::string instance_no, plan_name;
  char plan_type;
  double long_balance, short_balance, stock_balance, total_delta, total_gamma, total_vega;
  std::map<std::string, DetailRow> detail;  // by stock_code
};
// The detail width is kept here as well as in the rows, so it can be checked for an answer that
// has no rows.
struct Answer {
  int columns = 0;
  int detail_width = 0;
  std::vector<AnswerRow> rows;
};

// Ends the pack first, because CalcuRiskIndex leaves it open for more rows; call it once per
// answer. An answer that cannot be unpacked comes back with 0 columns and no rows.
Answer ReadAnswer(PackerInterface* answer) {
  answer->EndPack();
  HostPtr<UnpackerInterface> in(Packs().GetUnPacker(answer->GetPackBuf(), answer->GetPackLen()));
  Answer out;
  if (in == nullptr) return out;
  out.columns = in->GetColCount();
  for (int c = 0; c < out.columns; ++c) {
    if (std::string(in->GetColName(c)) == "stock_detail") out.detail_width = in->GetColWidth(c);
  }
  for (; in->IsEOF() == 0; in->Next()) {
    // The braces fill AnswerRow by position; the detail map starts empty and is filled from the
    // nested pack below.
    AnswerRow row{in->GetInt("instance_id"), in->GetInt("investplan_id"), out.detail_width,
                  in->GetStr("instance_no"), in->GetStr("invest_plan_name"), in->GetStr("invest_plan_type")[0],
                  in->GetDouble("long_market_balance"), in->GetDouble("short_market_balance"),
                  in->GetDouble("stock_market_balance"), in->GetDouble("total_Delta"), in->GetDouble("total_Gamma"),
                  in->GetDouble("total_Vega"), {}};
    int length = 0;
    const void* raw = in->GetRaw("stock_detail", &length);
    // The raw column is itself a complete pack, so it gets its own unpacker, made from the bytes
    // and length just read.
    HostPtr<UnpackerInterface> detail(Packs().GetUnPacker(raw, length));
    EXPECT_NE(detail, nullptr);
    if (detail == nullptr) continue;
    // Five descriptive columns plus twelve doubles.
    EXPECT_EQ(detail->GetColCount(), 17);
    for (; detail->IsEOF() == 0; detail->Next()) {
      row.detail[detail->GetStr("stock_code")] = {
          detail->GetStr("stock_name"),     detail->GetStr("stock_type")[0], detail->GetStr("market_no")[0],
          detail->GetInt("current_amount"), detail->GetDouble("last_price"), detail->GetDouble("theory_price"),
          detail->GetDouble("Delta"),       detail->GetDouble("hold_Delta"), detail->GetDouble("hold_Gamma"),
          detail->GetDouble("hold_Vega")};
    }
    out.rows.push_back(row);
  }
  return out;
}

// Each test gets a freshly created database, a logged-in connection and a context that serves the
// fixture's Greeks. Tests that need other behaviour replace the served table, pass another fetcher
// or bring their own context.
class RiskIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = ::testing::TempDir() + "risk_index_" + std::to_string(::getpid()) + ".db";
    std::string error;
    ASSERT_EQ(dbgate::testing::CreateDatabase(db_path_, {"testdata/positions.sql"}, error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db_path_, "risk", "risk-pw", 'P', error), 0) << error;
    dbgate::Error open_error;
    connection_ = dbgate::OpenSqliteConnection(db_path_, "risk", "risk-pw", open_error);
    ASSERT_NE(connection_, nullptr) << open_error.text;
    // Follows the fetcher's contract as CalcuRiskIndex reads it: 0 with the result as XML, or -1
    // with the database's text in the same string. The lock is needed because the concurrent test
    // calls this from two threads over the one connection.
    fetch_ = [this](const std::string& sql, std::string* answer) {
      std::lock_guard<std::mutex> lock(db_mutex_);
      dbgate::XmlResultWriter writer;
      dbgate::Error query_error;
      if (connection_->Query(sql, 0, writer, query_error) != 0) {
        *answer = query_error.text;
        return -1;
      }
      *answer = writer.Finish();
      return 0;
    };
    ServeGreeks(context_, FixtureGreeks());
  }
  void TearDown() override {
    // The connection is closed before its file is removed.
    connection_.reset();
    std::remove(db_path_.c_str());
  }

  // Returns the packer and not the unpacker, so the caller keeps the packer alive in a local while
  // the request is being read.
  HostPtr<PackerInterface> Request(const std::vector<arbi::pack::RequestField>& fields) {
    HostPtr<PackerInterface> packer(Packs().GetPacker(2));
    arbi::pack::FillRequest(packer.get(), fields);
    return packer;
  }
  // The parts a computation works with: the process log and `fetch` for the database.
  static MonitorParts Over(SqlFetcher fetch) { return MonitorParts{CQZLog::Instance(), nullptr, std::move(fetch)}; }
  // Fixes risk_type at 1 and passes no error string, so a database failure shows only in the
  // result code.
  int Run(int operator_no, PackerInterface* answer, ICallContext* context) {
    auto request = Request({{"operator_no", 'I', std::to_string(operator_no)}, {"risk_type", 'I', "1"}});
    return CalcuRiskIndex(request->UnPack(), context, answer, Over(fetch_));
  }

  std::string db_path_;
  std::mutex db_mutex_;
  std::unique_ptr<dbgate::Connection> connection_;
  SqlFetcher fetch_;
  FakeCallContext context_;
};

TEST_F(RiskIndexTest, TotalsPerInstanceWithStockLegsAndShortSigns) {
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  ASSERT_EQ(Run(7, answer.get(), &context_), 0);
  const Answer got = ReadAnswer(answer.get());
  const GreeksTable g = FixtureGreeks();
  EXPECT_EQ(got.columns, 14);
  EXPECT_EQ(got.detail_width, 300 * 5 + 256);  // the five-leg instance sets it for every row
  ASSERT_EQ(got.rows.size(), 3u);
  EXPECT_EQ(got.rows[0].instance_id, 20);
  EXPECT_EQ(got.rows[1].instance_id, 30);
  EXPECT_EQ(got.rows[2].instance_id, 40);

  // Vertical spread: long 2 of the 3.0 call, short 2 of the 3.1 call; the index option leg ('03') is
  // not a stock option and stays out.
  const AnswerRow& vertical = got.rows[0];
  EXPECT_EQ(vertical.instance_no, "VS20");
  EXPECT_EQ(vertical.plan_id, 1);
  EXPECT_EQ(vertical.plan_type, '1');
  ASSERT_EQ(vertical.detail.size(), 2u);
  // Amount times Delta times multiplier. The short leg below has the same form with the sign
  // turned, so the instance total is the difference of the two.
  const double long_hold = 2 * g.at("90000001").delta * 10000;
  const double short_hold = -(2 * g.at("90000002").delta * 10000);
  EXPECT_DOUBLE_EQ(vertical.detail.at("10000001").hold_delta, long_hold);
  EXPECT_DOUBLE_EQ(vertical.detail.at("10000002").hold_delta, short_hold);
  EXPECT_NEAR(vertical.total_delta, long_hold + short_hold, 1e-9);
  EXPECT_NEAR(vertical.total_gamma, 2 * 10000 * (g.at("90000001").gamma - g.at("90000002").gamma), 1e-9);
  EXPECT_DOUBLE_EQ(vertical.long_balance, 2 * 0.10 * 10000);
  // Short balances are positive amounts: 2 * 0.05 * 10000 = 1000, not -1000.
  EXPECT_DOUBLE_EQ(vertical.short_balance, 2 * 0.05 * 10000);
  EXPECT_DOUBLE_EQ(vertical.stock_balance, 0.0);

  // Conversion: short call, long put, long 10000 shares: Delta-neutral.
  const AnswerRow& conversion = got.rows[1];
  ASSERT_EQ(conversion.detail.size(), 3u);
  // Short call and long put together give -(call Delta - put Delta) * 10000 = -10000, which the
  // 10000 shares cancel.
  EXPECT_NEAR(conversion.total_delta, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(conversion.detail.at("510050").hold_delta, 10000.0);
  EXPECT_EQ(conversion.detail.at("510050").stock_type, '1');
  // The extra 500 counts in the stock value, 10500 * 3.0 = 31500, but not in the holding Delta of
  // 10000 checked above.
  EXPECT_DOUBLE_EQ(conversion.stock_balance, (10000 + 500) * 3.0);
  EXPECT_DOUBLE_EQ(conversion.long_balance, 0.08 * 10000);
  EXPECT_DOUBLE_EQ(conversion.short_balance, 0.10 * 10000);

  // Five legs; a contract without a multiplier counts 1.
  const AnswerRow& custom = got.rows[2];
  ASSERT_EQ(custom.detail.size(), 5u);
  const DetailRow& put = custom.detail.at("10000004");
  EXPECT_EQ(put.market, '1');
  EXPECT_EQ(put.name, "50ETF P 3.1");
  // A short put with Delta -0.70, amount 1 and multiplier 1: turning the sign gives +0.70, and its
  // short balance is 1 * 0.15 * 1.
  EXPECT_DOUBLE_EQ(put.hold_delta, 0.70);
  EXPECT_DOUBLE_EQ(put.last, 0.15);
  EXPECT_DOUBLE_EQ(put.theory, 0.16);
  EXPECT_DOUBLE_EQ(custom.short_balance, 0.15);
  // Two, three and five positions make ten calls, so the index option leg that the query leaves
  // out causes none.
  EXPECT_EQ(context_.sends, 10);  // one call per position
}

// A single position with a round Delta makes the product easy to check by hand: 10 * 0.5 * 10000 =
// 50000.
TEST_F(RiskIndexTest, HoldingIsAmountTimesGreekTimesMultiplier) {
  GreeksTable table = FixtureGreeks();
  table["90000001"].delta = 0.5;
  ServeGreeks(context_, table);
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  ASSERT_EQ(Run(8, answer.get(), &context_), 0);
  const Answer got = ReadAnswer(answer.get());
  ASSERT_EQ(got.rows.size(), 1u);
  // One position: 300 * 1 + 256.
  EXPECT_EQ(got.detail_width, 556);
  EXPECT_DOUBLE_EQ(got.rows[0].detail.at("10000001").hold_delta, 50000.0);
  EXPECT_DOUBLE_EQ(got.rows[0].total_delta, 50000.0);
}

// An empty result is a success: the columns are there with the minimum detail width of 256, and
// the table service is not called at all.
TEST_F(RiskIndexTest, OperatorWithoutPositionsGetsColumnsOnly) {
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  ASSERT_EQ(Run(9, answer.get(), &context_), 0);
  const Answer got = ReadAnswer(answer.get());
  EXPECT_EQ(got.columns, 14);
  EXPECT_EQ(got.detail_width, 256);
  EXPECT_TRUE(got.rows.empty());
  EXPECT_EQ(context_.sends, 0);
}

// "No positions" and "no database" must not look the same: a failed query is an error reply with
// the database's text, logged at Error.
TEST_F(RiskIndexTest, FailedQueryGivesTheDatabaseErrorReply) {
  // `rc` and `answer` are what the fetcher gives back; `text` is what the caller should then
  // receive. They differ in the last case, where the fetch succeeds but its text is no result set.
  struct Case {
    const char* what;
    int rc;
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {"lost connection", -1, "ORA-03113: end-of-file on communication channel",
       "ORA-03113: end-of-file on communication channel"},
      {"missing table", -1, "ORA-00942: table or view does not exist", "ORA-00942: table or view does not exist"},
      {"an answer that is no result set", 0, "<garbage", "the answer could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostPtr<PackerInterface> answer(Packs().GetPacker(2));
    auto request = Request({{"operator_no", 'I', "7"}, {"risk_type", 'I', "1"}});
    const SqlFetcher failing = [&c](const std::string&, std::string* out) {
      *out = c.answer;
      return c.rc;
    };
    std::string database_error;
    EXPECT_EQ(CalcuRiskIndex(request->UnPack(), &context_, answer.get(), Over(failing), &database_error),
              kRiskIndexDatabaseError);
    EXPECT_EQ(database_error, c.text);
    // The error reply goes into the same packer. The column count of 2 below shows that none of
    // the fourteen answer columns had been defined before the failure.
    PackDatabaseErrorReply(answer.get(), database_error);  // what the plug-in frame answers then
    answer->EndPack();
    UnpackerInterface* reply = answer->UnPack();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetColCount(), 2);
    EXPECT_EQ(reply->GetInt("error_no"), kDatabaseErrorCode);
    // The text is searched for rather than compared, so the reply may carry other words around it.
    EXPECT_NE(std::string(reply->GetStr("error_info")).find(c.text), std::string::npos);
  }
}

TEST_F(RiskIndexTest, ServiceFailureLeavesZerosAndGoesOn) {
  GreeksTable table = FixtureGreeks();
  table.erase("90000002");  // the service answers an error for the 3.1 call
  ServeGreeks(context_, table);
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  ASSERT_EQ(Run(7, answer.get(), &context_), 0);
  const Answer got = ReadAnswer(answer.get());
  ASSERT_EQ(got.rows.size(), 3u);
  // The failed leg is still listed with its amount from the database; only the values the service
  // would have given are 0.
  const DetailRow& failed = got.rows[0].detail.at("10000002");
  EXPECT_EQ(failed.amount, 2);
  EXPECT_DOUBLE_EQ(failed.delta, 0.0);
  EXPECT_DOUBLE_EQ(failed.last, 0.0);
  // With the short leg at zero, the total is the long leg alone.
  EXPECT_DOUBLE_EQ(got.rows[0].total_delta, 2 * FixtureGreeks().at("90000001").delta * 10000);

  // A service that never answers: every position keeps zeros, every instance is still packed.
  FakeCallContext silent;
  // Each send ends in a timeout, so GetRiskIndex gets no reply to read for any position.
  silent.on_send = [](arbi::testing::FakeMessage&, IMessage**) { return kSendTimeout; };
  HostPtr<PackerInterface> second(Packs().GetPacker(2));
  ASSERT_EQ(Run(7, second.get(), &silent), 0);
  const Answer none = ReadAnswer(second.get());
  ASSERT_EQ(none.rows.size(), 3u);
  EXPECT_DOUBLE_EQ(none.rows[1].total_delta, 0.0);
  EXPECT_EQ(none.rows[2].detail.size(), 5u);
}

// Covers refusals by parameter value first, then missing arguments. Each refusal must leave the
// answer without a byte, and for the bad values the fetcher must not have been called either.
TEST_F(RiskIndexTest, BadRequestsPackNothing) {
  struct Case {
    const char* name;
    std::vector<arbi::pack::RequestField> fields;
  };
  const Case cases[] = {
      {"operator 0", {{"operator_no", 'I', "0"}, {"risk_type", 'I', "1"}}},
      {"negative operator", {{"operator_no", 'I', "-7"}, {"risk_type", 'I', "1"}}},
      {"risk_type absent", {{"operator_no", 'I', "7"}}},
      {"risk_type 0", {{"operator_no", 'I', "7"}, {"risk_type", 'I', "0"}}},
      {"operator as text", {{"operator_no", 'S', "7 or 1=1"}, {"risk_type", 'I', "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request(c.fields);
    HostPtr<PackerInterface> answer(Packs().GetPacker(2));
    std::string seen_sql;
    // Notes the query and passes it on to the real fetcher, so `seen_sql` stays empty exactly when
    // no query was run.
    const SqlFetcher spy = [&](const std::string& sql, std::string* out) {
      seen_sql = sql;
      return fetch_(sql, out);
    };
    const int result = CalcuRiskIndex(request->UnPack(), &context_, answer.get(), Over(spy));
    // The one case that succeeds: text in the operator field is converted to the number 7 before
    // the query is built.
    if (std::string(c.name) == "operator as text") {
      // Only the converted number reaches the query.
      EXPECT_EQ(result, 0);
      EXPECT_NE(seen_sql.find("J.l_add_operator = 7 order by"), std::string::npos) << seen_sql;
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(answer->GetPackLen(), 0);
    EXPECT_TRUE(seen_sql.empty());
  }
  // The text case above did reach the table service, so the count is compared with its value here
  // and not with 0.
  const int sends_before = context_.sends;
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  auto request = Request({{"operator_no", 'I', "7"}, {"risk_type", 'I', "1"}});
  EXPECT_EQ(CalcuRiskIndex(nullptr, &context_, answer.get(), Over(fetch_)), -1);
  EXPECT_EQ(CalcuRiskIndex(request->UnPack(), &context_, nullptr, Over(fetch_)), -1);
  // Without a call context nothing can be packed.
  EXPECT_EQ(CalcuRiskIndex(request->UnPack(), nullptr, answer.get(), Over(fetch_)), -1);
  EXPECT_EQ(answer->GetPackLen(), 0);
  EXPECT_EQ(context_.sends, sends_before);
}

// Two threads run the same request through contexts that serve different Deltas. The expected
// totals, 10 * 0.1 * 10000 = 10000 and 10 * 0.9 * 10000 = 90000, are far apart, so a reply taken
// from the other thread's context would show up as a mismatch.
TEST_F(RiskIndexTest, ConcurrentRequestsKeepTheirOwnContext) {
  FakeCallContext first, second;
  GreeksTable low = FixtureGreeks(), high = FixtureGreeks();
  low["90000001"].delta = 0.1;
  high["90000001"].delta = 0.9;
  ServeGreeks(first, low);
  ServeGreeks(second, high);
  constexpr int kRounds = 40;
  auto worker = [this](FakeCallContext* context, double want, int* mismatches) {
    for (int i = 0; i < kRounds; ++i) {
      HostPtr<PackerInterface> answer(Packs().GetPacker(2));
      const int result = Run(8, answer.get(), context);
      const Answer got = ReadAnswer(answer.get());
      // Each thread counts into its own integer, which the test reads only after the join, so the
      // counters need no lock.
      if (result != 0 || got.rows.size() != 1 || got.rows[0].total_delta != want) ++*mismatches;
    }
  };
  int first_bad = 0, second_bad = 0;
  std::thread a(worker, &first, 10 * 0.1 * 10000, &first_bad);
  std::thread b(worker, &second, 10 * 0.9 * 10000, &second_bad);
  a.join();
  b.join();
  EXPECT_EQ(first_bad, 0);
  EXPECT_EQ(second_bad, 0);
  // Operator 8 has one position, so each round makes one call on its own context.
  EXPECT_EQ(first.sends, kRounds);
  EXPECT_EQ(second.sends, kRounds);
}

// The whole road: the host's call context, its messaging to 5016 and the table service pricing the
// conversion's legs from quotes at different volatilities; the position Delta still nets to about 0.
TEST_F(RiskIndexTest, ConversionIsDeltaNeutralThroughTheHostTableService) {
  using arbihost::OptionKind;
  // 78 days is the time from 20270101, the date the service is given below, to the exercise date
  // 20270320: 30 days left in January, 28 in February and 20 in March.
  const double spot = 3.02, years = 78.0 / 365.0;
  const arbihost::BlackScholesInputs call{OptionKind::kCall, spot, 3.0, 0.02, years};
  arbihost::BlackScholesInputs put = call;
  put.kind = OptionKind::kPut;
  const double call_price = arbihost::reference::ClosedForm(call, 0.24).theory_price;
  const double put_price = arbihost::reference::ClosedForm(put, 0.24).theory_price;
  std::map<std::string, quotelink::QuoteUpdate> quotes;
  auto quote = [&](const std::string& code, double last, double bid, double ask) {
    quotelink::QuoteUpdate q;
    q.market = '1';
    q.code = code;
    q.last = last;
    q.bid[0] = bid;
    q.ask[0] = ask;
    quotes[code] = q;
  };
  quote("510050", spot, 3.019, 3.021);
  // Bid and ask have the model price as their midpoint, while the last price is a different
  // number. The Delta check against the 0.24 volatility and the short balance check against 0.0999
  // therefore show which price each result rests on.
  quote("10000001", 0.0999, call_price - 0.001, call_price + 0.001);
  quote("10000003", 0.0801, put_price - 0.001, put_price + 0.001);
  vantix::BoardRow c_row;
  c_row.stock_code = "10000001";
  c_row.market_no = "1";
  c_row.target_report_code = "510050";
  c_row.warrant_type = "1";
  c_row.exercise_price = 3.0;
  c_row.exercise_date = 20270320;
  // Copied from the call's row, so strike, date and underlying stay equal; only the code and the
  // warrant type differ.
  vantix::BoardRow p_row = c_row;
  p_row.stock_code = "10000003";
  p_row.warrant_type = "2";
  // Requests carry the inter code, while board rows and quotes go by the report code, so this map
  // joins the two. Just the conversion's three legs are known here; other positions get an error
  // from the service.
  std::map<std::string, hostkit::SecurityRecord> securities = {
      {"90000001", {'1', "10000001", true}}, {"90000003", {'1', "10000003", true}}, {"510050", {'1', "510050", false}}};

  // Declared after the maps, so it is destroyed before them; the lookups registered below hold
  // references to both.
  hostkit::Host host;
  hostkit::RegisterTableService(
      host, std::make_shared<hostkit::TableService>(
                std::vector<vantix::BoardRow>{c_row, p_row},
                [&](const std::string& code) -> std::optional<hostkit::SecurityRecord> {
                  // A code that is not in the map gives no record, which leads to the unknown
                  // contract warning checked at the end.
                  auto it = securities.find(code);
                  if (it == securities.end()) return std::nullopt;
                  return it->second;
                },
                [&](int, const std::string& code, quotelink::QuoteUpdate* out) {
                  auto it = quotes.find(code);
                  if (it == quotes.end()) return false;
                  *out = it->second;
                  return true;
                },
                0.02, [] { return 20270101; }));
  auto context = host.NewCallContext();
  HostPtr<PackerInterface> answer(Packs().GetPacker(2));
  ASSERT_EQ(Run(7, answer.get(), context.get()), 0);
  const Answer got = ReadAnswer(answer.get());
  ASSERT_EQ(got.rows.size(), 3u);
  const AnswerRow& conversion = got.rows[1];
  ASSERT_EQ(conversion.instance_id, 30);
  const auto want_call = arbihost::reference::ClosedForm(call, 0.24);
  EXPECT_NEAR(conversion.detail.at("10000001").delta, want_call.delta, 1e-6);
  // One short contract of 10000. The Delta is checked to 1e-6, and multiplied by 10000 that allows
  // the 1e-2 used here.
  EXPECT_NEAR(conversion.detail.at("10000001").hold_delta, -10000 * want_call.delta, 1e-2);
  EXPECT_NEAR(conversion.total_delta, 0.0, 1e-2);  // of 10000 shares
  EXPECT_DOUBLE_EQ(conversion.stock_balance, (10000 + 500) * spot);
  // The market value uses the last price 0.0999, not the midpoint of bid and ask.
  EXPECT_DOUBLE_EQ(conversion.short_balance, 0.0999 * 10000);
  // The vertical spread's 3.1 call is unknown to this host: zeros and a warning, the rest goes on.
  EXPECT_DOUBLE_EQ(got.rows[0].detail.at("10000002").delta, 0.0);
  EXPECT_GE(host.log().Count(2, "unknown contract 90000002"), 1);
}

// Needs no database: it pins the outer join, the filter that lets rows without an option property
// through, and the place where the operator number goes.
TEST(RiskIndexQuery, OperatorIsTheOnlyVariablePart) {
  const std::string sql = BuildRiskIndexQuery(42);
  EXPECT_NE(sql.find("left join toptionproperty G on I.vc_inter_code = G.vc_inter_code"), std::string::npos);
  EXPECT_NE(sql.find("(G.vc_inter_code is null or G.vc_target_type in ('01','02'))"), std::string::npos);
  EXPECT_NE(sql.find("J.l_add_operator = 42 order by J.l_instance_id "), std::string::npos);
}

}  // namespace
