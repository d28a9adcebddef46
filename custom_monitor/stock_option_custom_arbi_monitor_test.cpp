/*
 * Checks the custom plan monitor from request to reply against fakes held in memory. A test fills
 * db_ with plans and quotes_ with books, then Run parses a request, evaluates the plans and packs
 * the reply, whose rows the test reads back. FakePlanDatabase answers SQL texts with an XML data
 * packet, and BookQuotes serves prices by code alone. Plans and quotes must be in place before the
 * run, since both fakes are read while it lasts. Tests that need the error text or the stored
 * results drive the monitor or its handler themselves.
 */
#include "custom_monitor/stock_option_custom_arbi_monitor.h"

#include <gtest/gtest.h>

#include <limits>

#include <map>

#include "custom_monitor/custom_monitor_handler.h"
#include "platform/host/hostkit.h"
#include "plugin/push_services.h"
#include "testing/install_bindings.h"
#include "runtime/quote_source.h"
#include "runtime/qz_log.h"

namespace {

using arbi::pack::RequestField;

// Filled by position in the tests, as are OptionLeg and Plan, so neighbouring texts can be swapped
// without a compile error if the fields are reordered.
struct StockLeg {
  std::string inter_code, code, direction;
  int unit;
};
// Warrant type "1" is a call and "2" a put, as the Call and Put helpers fill it; the date is
// YYYYMMDD.
struct OptionLeg {
  std::string target, warrant_type;
  double strike;
  int exercise_date, multiplier;
  std::string code, direction;
  int unit;
};
struct Plan {
  std::string name;
  std::string low = "", high = "";  // empty: the database's nvl defaults
  std::vector<StockLeg> stocks;
  std::vector<OptionLeg> options;
};

// Answers the three queries of the monitor from an in-memory set of plans.
class FakePlanDatabase {
 public:
  std::map<int, Plan> plans;
  // Match a fragment that occurs in one query only, so that the queries before it still succeed.
  std::string fail_on;  // a fragment of the SQL that fails, with the text below
  std::string failure_text = "ORA-00942: table or view does not exist";

  // Tells the queries apart by fragments of their SQL: the table name marks the plan list, the
  // stock type condition marks the stock legs, and the rest is taken as the option legs. A change
  // to those fragments in the monitor's SQL has to be followed here.
  int Fetch(const std::string& sql, std::string* answer) {
    // The test for empty matters: find("") matches at position 0, so without it an unset fail_on
    // would fail every query.
    if (!fail_on.empty() && sql.find(fail_on) != std::string::npos) {
      *answer = failure_text;
      return -1;
    }
    if (sql.find("tcl_investplanparam") != std::string::npos) {
      *answer = Table({"L_INVESTPLAN_ID", "VC_INVESTPLAN_NAME", "EN_LOW_STOCK_PRICE", "EN_HIGH_STOCK_PRICE"});
      // The map is walked by key, so plans come back in ascending id order whatever order a test
      // inserted them in.
      for (const auto& [id, plan] : plans) {
        Row(answer, {std::to_string(id), plan.name, plan.low.empty() ? "0" : plan.low,
                     plan.high.empty() ? "99999999.99" : plan.high});
      }
    } else {
      // 18 is the length of "D.l_investplan_id=", so atoi starts at the first digit of the id and
      // stops at the first character that is not one.
      const int id = std::atoi(sql.c_str() + sql.find("D.l_investplan_id=") + 18);
      const Plan& plan = plans[id];
      if (sql.find("c_stock_type='1' or") != std::string::npos) {
        *answer = Table({"VC_INTER_CODE", "VC_STOCK_CODE", "C_MARKET_NO", "C_ENTRUST_DIRECTION", "L_ENTRUST_UNIT"});
        for (const auto& s : plan.stocks) Row(answer, {s.inter_code, s.code, "1", s.direction, std::to_string(s.unit)});
      } else {
        *answer = Table({"VC_TARGET_CODE", "C_WARRANT_TYPE", "EN_EXERCISE_PRICE", "L_EXERCISE_DATE",
                         "L_MULTIPLIER_UNIT", "VC_STOCK_CODE", "C_MARKET_NO", "C_ENTRUST_DIRECTION", "L_ENTRUST_UNIT"});
        for (const auto& o : plan.options) {
          char strike[32];
          // Four decimals carry the strike as the text the monitor reads back, for example 2.5 as
          // "2.5000".
          std::snprintf(strike, sizeof strike, "%.4f", o.strike);
          Row(answer, {o.target, o.warrant_type, strike, std::to_string(o.exercise_date), std::to_string(o.multiplier),
                       o.code, "1", o.direction, std::to_string(o.unit)});
        }
      }
    }
    *answer += "</ROWDATA></DATAPACKET>";
    // Each branch leaves ROWDATA open after its rows and the shared line above closes it; the
    // failure path returns earlier with bare text instead of a packet.
    return 0;
  }

 private:
  // Opens the packet and leaves it inside ROWDATA, ready for Row; a plan without legs of one kind
  // therefore yields a valid packet with no rows.
  static std::string Table(const std::vector<std::string>& columns) {
    std::string xml = "<DATAPACKET><METADATA>";
    for (const auto& c : columns) xml += "<FIELD attrname=\"" + c + "\"/>";
    return xml + "</METADATA><ROWDATA>";
  }
  // Cells are named c0, c1 and so on by position, so their order must match the columns given to
  // Table. Values go in unescaped: keep quotes, ampersands and angle brackets out of test texts.
  static void Row(std::string* xml, const std::vector<std::string>& cells) {
    *xml += "<ROW";
    for (size_t i = 0; i < cells.size(); ++i) *xml += " c" + std::to_string(i) + "=\"" + cells[i] + "\"";
    *xml += "/>";
  }
};

class BookQuotes : public QuoteSource {
 public:
  // One level of book on each side (volume `volume`), level-0 price between them.
  void Set(const std::string& code, double bid, double ask, int volume = 100) {
    // A fresh snapshot replaces the whole entry, so call Set first and edit deeper levels through
    // At afterwards; a later Set discards those edits.
    QuoteSnapshot q;
    q.last = (bid + ask) / 2;
    q.bid[0] = bid;
    q.ask[0] = ask;
    q.bid_volume[0] = q.ask_volume[0] = volume;
    book_[code] = q;
  }
  // Gives the stored snapshot itself for editing. An unknown code gets a new entry, after which
  // ReadQuote succeeds for it.
  QuoteSnapshot& At(const std::string& code) { return book_[code]; }
  bool ReadQuote(const char*, const char* code, QuoteSnapshot* out) override {
    auto it = book_.find(code);
    // Returning false for an unknown code is what the "leg without quote" case relies on.
    if (it == book_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  std::map<std::string, QuoteSnapshot> book_;
};

// Calls and puts share underlying, expiry and multiplier, so legs made here fit into one plan; the
// malformed cases change a single field of such a leg.
OptionLeg Call(const char* code, double strike, const char* direction, int unit = 1) {
  return OptionLeg{"510050", "1", strike, 20250326, 10000, code, direction, unit};
}
OptionLeg Put(const char* code, double strike, const char* direction, int unit = 1) {
  return OptionLeg{"510050", "2", strike, 20250326, 10000, code, direction, unit};
}

class CustomMonitorTest : public ::testing::Test {
 protected:
  // A new fixture is built for each test, but the log is a singleton, so its level is set again
  // every time rather than inherited from an earlier test.
  void SetUp() override {
    hostkit::InstallBindings(host_);
    CQZLog::Instance()->SetLevelForTest(CQZLog::kDebug);
  }
  void TearDown() override { hostkit::ClearBindings(); }

  // A monitor's parts: the test host's log, the test's quotes and `fetch` for the database.
  MonitorParts Parts(SqlFetcher fetch) { return MonitorParts{CQZLog::Instance(), &quotes_, std::move(fetch)}; }

  // Runs the handler over a request and answers the reply (ended).
  arbi::HostPtr<PackerInterface> Run(std::vector<RequestField> fields, int* rc = nullptr) {
    auto request = host_.NewRequest(fields);
    auto reply = host_.NewPacker();
    auto context = host_.NewCallContext();
    std::string error;
    // The lambda and Parts refer to this fixture's db_ and quotes_ instead of copying them, so the
    // monitor must not outlive the fixture; here it ends with the call.
    CStockOptionCustomArbiMonitor monitor(Parts([this](const std::string& sql, std::string* answer) {
      return db_.Fetch(sql, answer);
    }));
    int result = monitor.ParseMonitorParameter(&error, request->UnPack());
    // Each step runs only if the one before returned 0. After a failure nothing is packed, and the
    // caller learns of it only through rc.
    if (result == 0) result = monitor.arbitrageMonitor(&error);
    if (result == 0) monitor.PackReturnMsg(reply.get(), context->GetPackService());
    if (rc != nullptr) *rc = result;
    // The pack has to be ended before a test unpacks it, on the failure path too.
    reply->EndPack();
    return reply;
  }
  arbi::HostPtr<PackerInterface> RunDefault() {
    return Run({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"}});
  }

  hostkit::Host host_;
  BookQuotes quotes_;
  FakePlanDatabase db_;
};

}  // namespace

// With price type 1 a bought leg pays the ask and a sold leg earns the bid: -0.12 * 10000 + 0.05 *
// 10000 = -700. Above 2.6 the spread is worth (2.6 - 2.5) * 10000 = 1000, which gives the high of
// 300.
TEST_F(CustomMonitorTest, CallSpreadYieldsAndLegs) {
  db_.plans[1] = Plan{"spread", "", "", {}, {Call("C250", 2.5, "1"), Call("C260", 2.6, "2")}};
  quotes_.Set("C250", 0.11, 0.12);
  quotes_.Set("C260", 0.05, 0.06);
  auto reply = RunDefault();
  UnpackerInterface* u = reply->UnPack();
  ASSERT_EQ(u->GetRowCount(), 1);
  EXPECT_EQ(u->GetInt("invest_plan_id"), 1);
  EXPECT_EQ(u->GetCharByIndex(2), '4');
  EXPECT_NEAR(u->GetDouble("low_yield"), -700.0, 1e-6);
  EXPECT_NEAR(u->GetDouble("high_yield"), 300.0, 1e-6);
  EXPECT_EQ(u->GetInt("open_amount"), 100);
  // Appended columns: the March 2025 legs have expired (0 days, counted as 1 for the year); the
  // capital is the premium paid for the bought call, 0.12 x 10000.
  EXPECT_EQ(u->GetInt("days_to_expiry"), 0);
  EXPECT_NEAR(u->GetDouble("capital"), 1200.0, 1e-6);
  EXPECT_NEAR(u->GetDouble("annual_yield_ratio"), -700.0 / 1200.0 * 365, 1e-6);
  EXPECT_STREQ(u->GetColName(7), "days_to_expiry");
  EXPECT_STREQ(u->GetColName(8), "capital");
  EXPECT_STREQ(u->GetColName(9), "annual_yield_ratio");
  int length = 0;
  // The legs travel as a pack inside one raw field, so they need an unpacker of their own, built
  // from the bytes and their length.
  const void* raw = u->GetRaw("stock_detail", &length);
  auto legs = arbi::HostPtr<UnpackerInterface>(host_.pack_service().GetUnPacker(raw, length));
  ASSERT_NE(legs, nullptr);
  ASSERT_EQ(legs->GetRowCount(), 2);
  EXPECT_STREQ(legs->GetStr("stock_code"), "C250");
  EXPECT_DOUBLE_EQ(legs->GetDouble("entrust_price"), 0.12);
  legs->Next();
  EXPECT_STREQ(legs->GetStr("entrust_direction"), "2");
  EXPECT_DOUBLE_EQ(legs->GetDouble("entrust_price"), 0.05);
  EXPECT_EQ(legs->GetInt("exercise_date"), 20250326);
}

// Without option legs there are no strikes, so no interval is evaluated and both yields stay at
// the premium, -2.60 * 1000 = -2600, even though the share's value moves with the price.
TEST_F(CustomMonitorTest, StockOnlyPlanKeepsItsPremiumAndListsStocksFirst) {
  db_.plans[2] = Plan{"stock", "", "", {{"I510050", "510050", "1", 1000}}, {}};
  quotes_.Set("510050", 2.59, 2.60, 5000);
  auto reply = RunDefault();
  UnpackerInterface* u = reply->UnPack();
  ASSERT_EQ(u->GetRowCount(), 1);
  EXPECT_NEAR(u->GetDouble("low_yield"), -2600.0, 1e-9);
  EXPECT_NEAR(u->GetDouble("high_yield"), -2600.0, 1e-9);
  EXPECT_EQ(u->GetInt("open_amount"), 5);  // 5000 / 1000
  EXPECT_EQ(u->GetInt("days_to_expiry"), 0);  // no option leg
  EXPECT_NEAR(u->GetDouble("capital"), 2600.0, 1e-9);
}

// Amount type 2 adds up the first two ask levels of a bought leg, then divides by the leg's unit
// in whole numbers: 50 / 3 gives 16.
TEST_F(CustomMonitorTest, AmountTypeSumsDepthLevelsPerUnit) {
  db_.plans[3] = Plan{"depth", "", "", {}, {Call("C250", 2.5, "1", 3)}};
  quotes_.Set("C250", 0.11, 0.12, 30);
  quotes_.At("C250").ask[1] = 0.13;
  quotes_.At("C250").ask_volume[1] = 20;
  auto reply = Run({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "2"}});
  EXPECT_EQ(reply->UnPack()->GetInt("open_amount"), 16);  // (30 + 20) / 3
}

// Volume sums past the int range saturate, as in ArbitrageMonitor, instead of wrapping.
TEST_F(CustomMonitorTest, OpenAmountSaturatesAtTheIntRange) {
  struct Case {
    int32_t volume;
    int expected;
  };
  // Five levels of the smallest or largest int add up far outside the range and must stop at its
  // ends, while 5 * -7 = -35 shows that a negative sum in range passes unchanged.
  const Case cases[] = {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
                        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
                        {-7, -35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    db_.plans.clear();
    db_.plans[4] = Plan{"wide", "", "", {}, {Call("C260", 2.6, "1")}};
    quotes_.Set("C260", 0.11, 0.12, c.volume);
    // Set has filled level 0, so the loop adds levels 1 to 4, which makes the five that amount
    // type 5 sums.
    for (int n = 1; n < 5; ++n) {
      quotes_.At("C260").ask[n] = 0.12;
      quotes_.At("C260").ask_volume[n] = c.volume;
    }
    auto reply = Run({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "5"}});
    EXPECT_EQ(reply->UnPack()->GetInt("open_amount"), c.expected);
  }
}

// The two plans differ only in name and id, so yields and open amount tie. The plan id in StoreKey
// keeps both in the store, where equal keys would leave room for one, and puts 4 before 9.
TEST_F(CustomMonitorTest, EqualPlacesAreOrderedByPlanId) {
  for (int id : {9, 4}) db_.plans[id] = Plan{"p" + std::to_string(id), "", "", {}, {Call("C250", 2.5, "1")}};
  quotes_.Set("C250", 0.11, 0.12);
  auto reply = RunDefault();
  UnpackerInterface* u = reply->UnPack();
  ASSERT_EQ(u->GetRowCount(), 2);
  EXPECT_EQ(u->GetInt("invest_plan_id"), 4);
  u->Next();
  EXPECT_EQ(u->GetInt("invest_plan_id"), 9);
}

TEST_F(CustomMonitorTest, MalformedPlansAreDropped) {
  quotes_.Set("C250", 0.11, 0.12);
  quotes_.Set("C260", 0.05, 0.06);
  quotes_.Set("P250", 0.05, 0.06);
  OptionLeg other_underlying = Call("C260", 2.6, "2");
  other_underlying.target = "510300";
  OptionLeg other_month = Call("C260", 2.6, "2");
  other_month.exercise_date = 20250625;
  OptionLeg other_multiplier = Call("C260", 2.6, "2");
  other_multiplier.multiplier = 10265;
  OptionLeg unknown_type = Call("C260", 2.6, "2");
  unknown_type.warrant_type = "3";
  // Each plan has one defect. C25X has no quote, and a missing quote drops a plan silently, so the
  // error line expected for two calls at one strike shows that the strike check does not wait for
  // a price.
  struct Case {
    const char* name;
    Plan plan;
    const char* error_line;  // nullptr: dropped silently
  } cases[] = {
      {"stock of another underlying", {"a", "", "", {{"I510050", "510050", "1", 100}, {"I510300", "510300", "1", 100}}, {}}, nullptr},
      {"option on another underlying", {"b", "", "", {}, {Call("C250", 2.5, "1"), other_underlying}}, nullptr},
      {"another month", {"c", "", "", {}, {Call("C250", 2.5, "1"), other_month}}, nullptr},
      {"another multiplier", {"d", "", "", {}, {Call("C250", 2.5, "1"), other_multiplier}}, nullptr},
      {"two calls at one strike", {"e", "", "", {}, {Call("C250", 2.5, "1"), Call("C25X", 2.5, "2")}}, "不同认购期权"},
      {"unknown option type", {"f", "", "", {}, {Call("C250", 2.5, "1"), unknown_type}}, "存在未知类别的期权"},
      {"no legs", {"g", "", "", {}, {}}, nullptr},
      {"unit of zero", {"h", "", "", {}, {Call("C250", 2.5, "1", 0)}}, "无效的委托份数"},
      {"unknown direction", {"i", "", "", {}, {Call("C250", 2.5, "9")}}, "未知的委托方向"},
      {"leg without quote", {"j", "", "", {}, {Call("C250", 2.5, "1"), Call("NOQ", 2.6, "2")}}, nullptr},
  };
  for (const auto& c : cases) {
    db_.plans.clear();
    db_.plans[1] = c.plan;
    // A healthy plan with a higher id follows the broken one, so its row proves that dropping a
    // plan does not end the loop over the rest. It also shows that a strike may repeat across
    // option types.
    db_.plans[2] = Plan{"kept", "", "", {}, {Call("C250", 2.5, "1"), Put("P250", 2.5, "1")}};  // call and put at one strike
    // Counts below must cover this case alone, so lines from earlier rounds are cleared.
    host_.log().Clear();
    // Starts at a value that is neither 0 nor -1, so a result that was never written cannot pass
    // for success.
    int rc = -2;
    auto reply = Run({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"}}, &rc);
    UnpackerInterface* u = reply->UnPack();
    EXPECT_EQ(rc, 0) << c.name;
    ASSERT_EQ(u->GetRowCount(), 1) << c.name;
    EXPECT_EQ(u->GetInt("invest_plan_id"), 2) << c.name;
    if (c.error_line != nullptr) EXPECT_EQ(host_.log().Count(3, c.error_line), 1) << c.name;
    else EXPECT_EQ(host_.log().Count(3, ""), 0) << c.name;
  }
}

TEST_F(CustomMonitorTest, BandEdgesAreStrictAndTheDefaultHighIsNarrowed) {
  // Band [2.5, 2.6]: neither strike lies strictly inside, so no interval is evaluated and both
  // yields stay at the premium, although the spread gains above 2.6.
  db_.plans[1] = Plan{"edges", "2.5", "2.6", {}, {Call("C250", 2.5, "1"), Call("C260", 2.6, "2")}};
  quotes_.Set("C250", 0.11, 0.12);
  quotes_.Set("C260", 0.05, 0.06);
  auto reply = RunDefault();
  UnpackerInterface* u = reply->UnPack();
  EXPECT_NEAR(u->GetDouble("low_yield"), -700.0, 1e-6);
  EXPECT_NEAR(u->GetDouble("high_yield"), -700.0, 1e-6);

  // A stock bought on the default band reaches the narrowed high of 100000000.
  db_.plans.clear();
  db_.plans[1] = Plan{"wide", "", "", {{"510050", "510050", "1", 1}}, {Call("C300", 3.0, "2")}};
  quotes_.Set("510050", 2.59, 2.60);
  quotes_.Set("C300", 0.01, 0.02);
  auto second = RunDefault();
  u = second->UnPack();
  // [3, 1e8]: the sold call (down 10000, constant +30000) outweighs the one bought share (down -1),
  // so the value falls with S and is lowest at the band high: premium + 30000 + (0 - 9999) * 1e8.
  const double premium = -2.60 + 0.01 * 10000;
  // The tolerance of 1 is tight enough to prove the narrowing: a band high of 99999999.99 would
  // shift the result by 0.01 * 9999, about 100.
  EXPECT_NEAR(u->GetDouble("low_yield"), premium + 30000.0 + (1.0 - 10000.0) * 100000000.0, 1.0);
}

// Goes through the handler because it turns a failed parse into error_code and error_msg in the
// reply. In the second case both types are out of range and the amount type's text is expected,
// which fixes the order of the two checks.
TEST_F(CustomMonitorTest, RequestErrors) {
  struct Case {
    std::vector<RequestField> fields;
    int code;
    const char* text;
  } cases[] = {
      {{{"price_type", 'S', "1"}, {"amount_type", 'S', "1"}}, -1000, "解传入报文失败"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "0"}, {"amount_type", 'S', "0"}}, -1000, "份数统计类型的参数值不正确"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "6"}, {"amount_type", 'S', "1"}}, -1000, "计算价格类型的参数值不正确"},
  };
  for (const auto& c : cases) {
    auto request = host_.NewRequest(c.fields);
    auto reply = host_.NewPacker();
    auto context = host_.NewCallContext();
    const MonitorParts parts =
        Parts([this](const std::string& sql, std::string* answer) { return db_.Fetch(sql, answer); });
    EXPECT_NE(CustomMonitorHandler(parts, request->UnPack(), context.get(), reply.get(), CustomMonitorErrors()), 0);
    reply->EndPack();
    UnpackerInterface* u = reply->UnPack();
    EXPECT_EQ(u->GetInt("error_code"), c.code);
    EXPECT_STREQ(u->GetStr("error_msg"), c.text);
  }
}

// Parsing needs no database, so it succeeds with a null fetcher; the missing session shows only
// when the plans are loaded.
TEST_F(CustomMonitorTest, WithoutADatabaseSessionTheTextSaysSo) {
  auto request = host_.NewRequest({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"}});
  std::string error;
  CStockOptionCustomArbiMonitor monitor(Parts(nullptr));
  ASSERT_EQ(monitor.ParseMonitorParameter(&error, request->UnPack()), 0);
  EXPECT_EQ(monitor.arbitrageMonitor(&error), -1);
  EXPECT_EQ(error, "no database session");
  EXPECT_TRUE(monitor.results().empty());
}

TEST_F(CustomMonitorTest, FailingQueryAnswersTheDatabaseText) {
  db_.plans[1] = Plan{"spread", "", "", {}, {Call("C250", 2.5, "1")}};
  // Matches the option leg query, so the plan list and the stock legs load first and the failure
  // strikes in the middle of a plan.
  db_.fail_on = "c_stock_type<>'1'";
  auto request = host_.NewRequest({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}, {"amount_type", 'S', "1"}});
  auto reply = host_.NewPacker();
  std::string error;
  CStockOptionCustomArbiMonitor monitor(Parts([this](const std::string& sql, std::string* answer) {
    return db_.Fetch(sql, answer);
  }));
  ASSERT_EQ(monitor.ParseMonitorParameter(&error, request->UnPack()), 0);
  EXPECT_EQ(monitor.arbitrageMonitor(&error), -1);
  EXPECT_EQ(error, db_.failure_text);
  EXPECT_TRUE(host_.log().Contains("查询投资方案期权明细出错"));
}

// Eight legs over a band of six strikes, worked by hand. Multiplier 10000, one unit each.
//   bought calls 2.2, 2.4; sold calls 2.6, 2.8; bought puts 2.3, 2.5; sold puts 2.7, 2.9
//   premiums (ask for bought, bid for sold): calls 0.30 0.20 | 0.10 0.05, puts 0.02 0.06 | 0.15 0.30
//   net premium = (-0.30 - 0.20 + 0.10 + 0.05 - 0.02 - 0.06 + 0.15 + 0.30) * 10000 = 200
// Band 2.3 .. 2.8 (strict), so strikes inside: 2.4, 2.5, 2.6, 2.7 (2.3 and 2.8 are the edges).
// Payoff f(S) per 10000: calls (S-2.2)+ + (S-2.4)+ - (S-2.6)+ - (S-2.8)+,
//                        puts (2.3-S)+ + (2.5-S)+ - (2.7-S)+ - (2.9-S)+; the interval rule
// treats a call as in the money where K <= S1 and a put where K >= S2:
//   [2.3,2.4]: calls 2.2; puts 2.5 2.7 2.9        -> at 2.3: 0.1 + 0.2 - 0.4 - 0.6 = -0.7, at 2.4: 0.2 + 0.1 - 0.3 - 0.5 = -0.5
//   [2.4,2.5]: calls 2.2 2.4; puts 2.5 2.7 2.9    -> at 2.4: -0.5,  at 2.5: 0.3 + 0.1 + 0 - 0.2 - 0.4 = -0.2
//   [2.5,2.6]: calls 2.2 2.4; puts 2.7 2.9        -> at 2.5: -0.2,  at 2.6: 0.4 + 0.2 - 0.1 - 0.3 = 0.2
//   [2.6,2.7]: calls 2.2 2.4 2.6; puts 2.7 2.9    -> at 2.6: 0.2,   at 2.7: 0.5 + 0.3 - 0.1 - 0 - 0.2 = 0.5
//   [2.7,2.8]: calls 2.2 2.4 2.6; puts 2.9        -> at 2.7: 0.5,   at 2.8: 0.6 + 0.4 - 0.2 - 0.1 = 0.7
// Lowest -0.7 * 10000 + 200 = -6800, highest 0.7 * 10000 + 200 = 7200. The band edges are held in
// single precision (2.3f is a hair below 2.3, 2.8f below 2.8), so the figures hold to about 1e-3.
TEST_F(CustomMonitorTest, EightLegsOverSixStrikes) {
  // Strikes 2.2 and 2.9 lie outside the band. They bound no interval, yet their legs still count
  // in the payoff of the intervals where they are in the money.
  db_.plans[1] = Plan{"eight", "2.3", "2.8", {},
                      {Call("C22", 2.2, "1"), Call("C24", 2.4, "1"), Call("C26", 2.6, "2"), Call("C28", 2.8, "2"),
                       Put("P23", 2.3, "1"), Put("P25", 2.5, "1"), Put("P27", 2.7, "2"), Put("P29", 2.9, "2")}};
  // The unused side of each book is 0.01 away from the used one, so pricing a single leg from the
  // wrong side would move both yields by 100.
  quotes_.Set("C22", 0.29, 0.30);
  quotes_.Set("C24", 0.19, 0.20);
  quotes_.Set("C26", 0.10, 0.11);
  quotes_.Set("C28", 0.05, 0.06);
  quotes_.Set("P23", 0.01, 0.02);
  quotes_.Set("P25", 0.05, 0.06);
  quotes_.Set("P27", 0.15, 0.16);
  quotes_.Set("P29", 0.30, 0.31);
  auto reply = RunDefault();
  UnpackerInterface* u = reply->UnPack();
  ASSERT_EQ(u->GetRowCount(), 1);
  // The low sits at the band's lower edge, where the slope is 20000; an edge off by about 5e-8
  // shifts it by 0.001, well within the tolerance.
  EXPECT_NEAR(u->GetDouble("low_yield"), -6800.0, 0.01);
  EXPECT_NEAR(u->GetDouble("high_yield"), 7200.0, 0.01);
}
