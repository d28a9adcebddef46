/*
 * Runs whole requests through the monitor with a test host, quotes from a map and a database
 * function supplied by each test. That function reads the plan type out of the SQL, so it can
 * answer one type with rows, an error or a delay and the others with an empty set. It runs on
 * several pool threads at once, hence the atomics and mutexes around what it records. Answers are
 * read back by EndPack and UnPack. The last fixture replaces the function by real queries on a
 * SQLite file.
 */
#include "close_monitor/stock_option_close_monitor.h"

#include <gtest/gtest.h>

#include "plugin/error_reply.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "close_monitor/close_monitor_handler.h"
#include "platform/dbgate/result_xml.h"
#include "platform/dbgate/sqlite_backend.h"
#include "platform/dbgate/test_database.h"
#include "platform/host/hostkit.h"
#include "plugin/error_reply.h"
#include "testing/install_bindings.h"
#include "runtime/quote_source.h"
#include "runtime/qz_log.h"

namespace {

using arbi::pack::RequestField;

// Quotes by code; every other contract has none.
class FixedQuotes : public QuoteSource {
 public:
  // Fills the first depth only. The deeper levels stay as QuoteSnapshot sets them up, which the
  // test of deeper price types relies on.
  void Set(const std::string& code, double last, double bid1, double ask1) {
    QuoteSnapshot q;
    q.last = last;
    q.bid[0] = bid1;
    q.ask[0] = ask1;
    q.bid_volume[0] = q.ask_volume[0] = 100;
    quotes_[code] = q;
  }
  // The market is ignored and the code alone is the key. Workers call this at the same time
  // without a lock, which works only because the tests finish their Set calls before closeMonitor
  // starts.
  bool ReadQuote(const char*, const char* code, QuoteSnapshot* out) override {
    auto it = quotes_.find(code);
    if (it == quotes_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  std::map<std::string, QuoteSnapshot> quotes_;
};

// One position row of the answer, with the columns the monitor reads.
struct Position {
  // The tests fill this struct by position in braces, so reordering the fields would silently swap
  // values such as instance and plan.
  int instance;
  int plan;
  const char* code;
  const char* stock_type;
  const char* flag;
  int current;
  double buy_balance;
  int multiplier;
};

// Row attributes belong to the fields by position: a is the first field, L_INSTANCE_ID, and l the
// twelfth, C_STOCK_TYPE. A new column needs the same place in both lists. Sales, fees and opening
// balances are left out, and the expected figures below count them as zero.
std::string AnswerXml(const std::vector<Position>& rows, char plan_type) {
  std::string xml =
      "<DATAPACKET><METADATA>"
      "<FIELD attrname=\"L_INSTANCE_ID\"/><FIELD attrname=\"L_INVESTPLAN_ID\"/>"
      "<FIELD attrname=\"VC_INVESTPLAN_NAME\"/><FIELD attrname=\"VC_INSTANCE_NO\"/>"
      "<FIELD attrname=\"L_MULTIPLIER_UNIT\"/><FIELD attrname=\"C_INVESTPLAN_TYPE\"/>"
      "<FIELD attrname=\"C_MARKET_NO\"/><FIELD attrname=\"VC_REPORT_CODE\"/>"
      "<FIELD attrname=\"C_POSITION_FLAG\"/><FIELD attrname=\"L_CURRENT_AMOUNT\"/>"
      "<FIELD attrname=\"EN_BUY_BALANCE\"/><FIELD attrname=\"C_STOCK_TYPE\"/>"
      "</METADATA><ROWDATA>";
  for (const auto& r : rows) {
    xml += "<ROW a=\"" + std::to_string(r.instance) + "\" b=\"" + std::to_string(r.plan) + "\" c=\"plan" +
           std::to_string(r.plan) + "\" d=\"NO" + std::to_string(r.instance) + "\" e=\"" +
           std::to_string(r.multiplier) + "\" f=\"" + plan_type + "\" g=\"1\" h=\"" + r.code + "\" i=\"" + r.flag +
           "\" j=\"" + std::to_string(r.current) + "\" k=\"" + std::to_string(r.buy_balance) + "\" l=\"" +
           r.stock_type + "\"/>";
  }
  return xml + "</ROWDATA></DATAPACKET>";
}

char PlanTypeOf(const std::string& sql) {
  auto at = sql.find("c_investplan_type = '");
  // 21 is the length of the searched text, quote included, so this is the character right after
  // the opening quote. The '?' for SQL without it equals none of the plan types.
  return at == std::string::npos ? '?' : sql[at + 21];
}

class CloseMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostkit::InstallBindings(host_);
    // The timeout line that one test looks for is written at debug level, so that level has to be
    // let through.
    CQZLog::Instance()->SetLevelForTest(CQZLog::kDebug);
  }
  void TearDown() override { hostkit::ClearBindings(); }
  arbi::HostPtr<PackerInterface> Request(std::vector<RequestField> fields) { return host_.NewRequest(fields); }
  // A monitor's parts: the test host's log, the test's quotes and `fetch` for the database.
  MonitorParts Parts(SqlFetcher fetch) { return MonitorParts{CQZLog::Instance(), &quotes_, std::move(fetch)}; }

  hostkit::Host host_;
  FixedQuotes quotes_;
};

}  // namespace

TEST_F(CloseMonitorTest, RequestErrorsAreReportedInOrder) {
  struct Case {
    std::vector<RequestField> fields;
    const char* message;  // empty: accepted
  } cases[] = {
      {{{"price_type", 'S', "1"}}, "未解析到操作员编号"},
      {{{"operator_no", 'S', "7"}}, "未解析到计算价格类型"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "6"}}, "计算价格类型的参数值不正确"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "-1"}}, "计算价格类型的参数值不正确"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "99999999999"}}, "计算价格类型的参数值不正确"},
      {{{"operator_no", 'S', "7"}, {"price_type", 'S', "3x"}}, ""},
  };
  for (const auto& c : cases) {
    // Several cases expect the same message, so the log is emptied for the count of 1 to belong to
    // this case alone.
    host_.log().Clear();
    std::atomic<int> queries{0};
    CStockOptionCloseMonitor monitor(Parts([&](const std::string&, std::string* answer) {
      ++queries;
      *answer = AnswerXml({}, '1');
      return 0;
    }));
    auto request = Request(c.fields);
    auto reply = host_.NewPacker();
    const int rc = monitor.closeMonitor(request->UnPack(), reply.get());
    if (*c.message == '\0') {
      EXPECT_EQ(rc, 0);
      // "3x" is accepted and read as 3, because only the leading digits count.
      EXPECT_EQ(monitor.task(0).price_type, 3);
      // One query for each of the eight plan types, even though all of them come back empty.
      EXPECT_EQ(queries.load(), 8);
    } else {
      EXPECT_EQ(rc, -1) << c.message;
      EXPECT_EQ(host_.log().Count(3, c.message), 1) << c.message;
      // ParseRequest fails before StartWorkers is reached, so the database function is not called.
      EXPECT_EQ(queries.load(), 0) << "no worker may start on a request error";
    }
  }
}

TEST_F(CloseMonitorTest, OperatorTextWithoutDigitsSelectsOperatorZero) {
  std::mutex mutex;
  std::multiset<char> plan_types;
  std::set<std::string> operators;
  CStockOptionCloseMonitor monitor(Parts([&](const std::string& sql, std::string* answer) {
    // The eight workers run this lambda on pool threads, and the two containers have no locking of
    // their own.
    std::lock_guard<std::mutex> lock(mutex);
    plan_types.insert(PlanTypeOf(sql));
    // 17 is the length of "l_add_operator = ". Two characters are taken so that the expected "0 "
    // also shows the number ending after one digit, with none of the request's text behind it.
    operators.insert(sql.substr(sql.find("l_add_operator = ") + 17, 2));
    *answer = AnswerXml({}, '1');
    return 0;
  }));
  auto request = Request({{"operator_no", 'S', "abc'; drop table x"}, {"price_type", 'S', "1"}});
  auto reply = host_.NewPacker();
  ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0);
  // A multiset, so a plan type queried twice would show up as well as one left out.
  EXPECT_EQ(plan_types, (std::multiset<char>{'1', '2', '3', '4', '5', '6', '7', '8'}));
  EXPECT_EQ(operators, (std::set<std::string>{"0 "}));
}

TEST_F(CloseMonitorTest, OperatorNumberIsPastedClampedToTheIntRange) {
  struct Case {
    const char* text;
    const char* pasted;
  } cases[] = {
      {"42abc", "42"},
      {"99999999999", "2147483647"},
      {"-99999999999", "-2147483648"},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::set<std::string> operators;
    CStockOptionCloseMonitor monitor(Parts([&](const std::string& sql, std::string* answer) {
      std::lock_guard<std::mutex> lock(mutex);
      // Takes everything up to the next space, so the whole pasted number is compared and not just
      // its beginning.
      const size_t at = sql.find("l_add_operator = ") + 17;
      operators.insert(sql.substr(at, sql.find(' ', at) - at));
      *answer = AnswerXml({}, '1');
      return 0;
    }));
    auto request = Request({{"operator_no", 'S', c.text}, {"price_type", 'S', "1"}});
    auto reply = host_.NewPacker();
    ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0) << c.text;
    // A set with one element: all eight queries carry the same operator number.
    EXPECT_EQ(operators, (std::set<std::string>{c.pasted})) << c.text;
  }
}

TEST_F(CloseMonitorTest, PacksInstancesInAscendingIdAndLeavesOutRowsWithoutQuote) {
  quotes_.Set("10000001", 0.05, 0.04, 0.06);
  quotes_.Set("510050", 2.6, 2.59, 2.61);
  CStockOptionCloseMonitor monitor(Parts([&](const std::string& sql, std::string* answer) {
    // The higher instance id comes from the plan type started first and the lower one from a later
    // type. The order expected below must therefore come from the store's map, not from the order
    // in which workers start or finish.
    switch (PlanTypeOf(sql)) {
      case '1':
        *answer = AnswerXml({{7, 70, "10000001", "(", "1", 10, 2000.0, 10000}}, '1');
        break;
      case '6':
        *answer = AnswerXml({{3, 30, "510050", "1", "1", 10000, 25000.0, 1},
                             {3, 30, "NOQUOTE", "(", "2", 1, 500.0, 10000},
                             {5, 50, "NOQUOTE", "(", "1", 1, 500.0, 10000}},
                            '6');
        break;
      default:
        *answer = AnswerXml({}, PlanTypeOf(sql));
    }
    return 0;
  }));
  auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}});
  auto reply = host_.NewPacker();
  ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0);
  reply->EndPack();
  UnpackerInterface* answer = reply->UnPack();
  ASSERT_EQ(answer->GetColCount(), 27);
  ASSERT_EQ(answer->GetRowCount(), 2);  // instance 5 had no quoted row
  // Instance 3 is packed first. Its stock leg has a quote and counts in full with 10000 * 2.6,
  // while its short option leg without a quote is left out, hence the short amount of 0.
  EXPECT_EQ(answer->GetInt("instance_id"), 3);
  EXPECT_EQ(answer->GetInt("stock_current_amount"), 10000);
  EXPECT_DOUBLE_EQ(answer->GetDouble("stock_market_balance"), 26000.0);
  EXPECT_EQ(answer->GetInt("short_current_amount"), 0);
  // Index 4 is the fifth column, invest_plan_type.
  EXPECT_EQ(answer->GetCharByIndex(4), '6');
  answer->Next();
  EXPECT_EQ(answer->GetInt("instance_id"), 7);
  // 10 contracts * 10000 * the last price 0.05.
  EXPECT_DOUBLE_EQ(answer->GetDouble("long_market_balance"), 5000.0);
  EXPECT_DOUBLE_EQ(answer->GetDouble("uplimit_exercise_profit"), 0.0);
  // Closing uses the selling price 0.04, which gives 4000. Nothing was sold, so the whole buy
  // balance of 2000 is cost and 2000 remains.
  EXPECT_DOUBLE_EQ(answer->GetDouble("close_profit"), 10 * 10000 * 0.04 - 2000.0);
}

// A plan type whose query fails makes the whole answer the database error reply: "no positions"
// and "no database" must never look the same.
TEST_F(CloseMonitorTest, AFailedQueryIsTheDatabaseErrorReplyNotAnEmptyAnswer) {
  quotes_.Set("10000001", 0.05, 0.04, 0.06);
  struct Case {
    const char* what;
    int rc;
    const char* text;
    const char* shown;
  };
  // The first two cases fail in the query, and the text it left in the answer is passed on. In the
  // third the query returns 0 but its text cannot be loaded, so the monitor's own wording is shown
  // in place of the answer.
  const Case cases[] = {
      {"database locked", -1, "database is locked", "database is locked"},
      {"a table missing", -1, "ORA-00942: table or view does not exist", "ORA-00942: table or view does not exist"},
      {"an answer that is no result set", 0, "<DATAPACKET", "the answer could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStockOptionCloseMonitor monitor(Parts([&](const std::string& sql, std::string* answer) {
      // Only plan type 3 fails. The other seven return a good row, which shows that a partial
      // result is not packed.
      if (PlanTypeOf(sql) == '3') {
        *answer = c.text;
        return c.rc;
      }
      *answer = AnswerXml({{7, 70, "10000001", "(", "1", 10, 2000.0, 10000}}, PlanTypeOf(sql));
      return 0;
    }));
    auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}});
    auto reply = host_.NewPacker();
    EXPECT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), CStockOptionCloseMonitor::kCloseMonitorDatabaseError);
    EXPECT_EQ(monitor.database_error(), c.shown);
    // closeMonitor itself packed nothing, so the reply is still empty and the caller writes the
    // error into it, as done here.
    PackDatabaseErrorReply(reply.get(), monitor.database_error());
    reply->EndPack();
    UnpackerInterface* answer = reply->UnPack();
    ASSERT_EQ(answer->GetColCount(), 2);
    EXPECT_EQ(answer->GetInt("error_no"), kDatabaseErrorCode);
    // Searched for as a part of the message, so the reply may put its own words around the
    // database's text.
    EXPECT_NE(std::string(answer->GetStr("error_info")).find(c.shown), std::string::npos);
  }
}

TEST_F(CloseMonitorTest, LateWorkerResultsAreDiscardedAfterTheTimeout) {
  quotes_.Set("10000001", 0.05, 0.04, 0.06);
  // Declared outside the inner block because the slow worker sets it after the monitor has been
  // destroyed.
  std::atomic<bool> slow_finished{false};
  CloseMonitorTiming timing;
  // The monitor gives up after about 50 + 20 = 70 ms, far short of the 400 ms the slow query
  // sleeps, so the reply is checked while that worker is still running.
  timing.timeout_ms = 50;
  timing.release_wait_ms = 20;
  {
    CStockOptionCloseMonitor monitor(
        Parts([&](const std::string& sql, std::string* answer) {
          const char type = PlanTypeOf(sql);
          if (type == '3') {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            *answer = AnswerXml({{9, 90, "10000001", "(", "1", 1, 100.0, 10000}}, '3');
            slow_finished = true;
            return 0;
          }
          *answer = AnswerXml(type == '1' ? std::vector<Position>{{1, 10, "10000001", "(", "1", 1, 100.0, 10000}}
                                          : std::vector<Position>{},
                              type);
          return 0;
        }),
        timing);
    auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "0"}});
    auto reply = host_.NewPacker();
    ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0);
    reply->EndPack();
    UnpackerInterface* answer = reply->UnPack();
    ASSERT_EQ(answer->GetRowCount(), 1);
    EXPECT_EQ(answer->GetInt("instance_id"), 1);
    // Whole seconds are logged, so a wait of some 50 ms reads as 0.
    EXPECT_TRUE(host_.log().Contains(" 平仓监控超时 0 s"));
    // Still unfinished: the answer was not held back for the slow worker.
    EXPECT_FALSE(slow_finished.load());
  }
  // The late worker ends on its own, into a sealed store that nobody reads any more.
  for (int i = 0; i < 500 && CloseWorkersRunning() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(slow_finished.load());
  EXPECT_EQ(CloseWorkersRunning(), 0);
}

// Sanitizers reserve address space of their own; the test below limits it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CLOSE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CLOSE_TEST_SANITIZED 1
#endif
#endif

#ifndef CLOSE_TEST_SANITIZED
// Address space in use, in bytes (0 when unknown).
rlim_t AddressSpaceInUse() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // Lines that do not match leave kb untouched, so a missing VmSize entry ends in a result of 0,
    // the value for unknown.
    if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
  }
  std::fclose(status);
  // The entry is in units of 1024 bytes: 5000 kB gives 5120000.
  return static_cast<rlim_t>(kb) * 1024;
}

// Runs one request with no address space left for a thread stack: 0 when it answers 0 with the
// column definitions only and logs the eight start failures.
int RunWithoutRoomForThreads(hostkit::Host& host) {
  FixedQuotes quotes;
  CStockOptionCloseMonitor monitor(MonitorParts{CQZLog::Instance(), &quotes, [](const std::string&, std::string* answer) {
                                                  *answer = AnswerXml({}, '1');
                                                  return 0;
                                                }});
  // Request and packer are built before the limit is set, so that the limit weighs on the
  // monitor's work and not on the preparations.
  auto request = host.NewRequest({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}});
  auto reply = host.NewPacker();
  const rlim_t in_use = AddressSpaceInUse();
  // 2u << 20 is 2097152 bytes, or 2 MiB, on top of what is in use now.
  const rlimit limit{in_use + (2u << 20), in_use + (2u << 20)};  // room for the heap, not for a stack
  // 2 stands for a limit that could not be set up and 1 for a wrong outcome. The test accepts
  // neither, but the exit code tells them apart.
  if (in_use == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  const int rc = monitor.closeMonitor(request->UnPack(), reply.get());
  reply->EndPack();
  UnpackerInterface* answer = reply->UnPack();
  const bool empty_answer = answer->GetColCount() == 27 && answer->GetRowCount() == 0;
  // && binds tighter than ?:, so 0 needs all three conditions. The expected rc is 0 because a
  // worker that could not start is logged but is not a failed query.
  return rc == 0 && empty_answer && host.log().Count(3, "创建线程失败") == 8 ? 0 : 1;
}

TEST_F(CloseMonitorTest, WorkersThatCannotStartLeaveAnEmptyAnswer) {
  // In this style the child process runs the test binary afresh for this test alone, so no pool
  // threads from earlier tests are around to take the jobs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The address space limit is set inside the child and ends with it, leaving the other tests
  // unaffected.
  EXPECT_EXIT(std::_Exit(RunWithoutRoomForThreads(host_)), ::testing::ExitedWithCode(0), "");
}
#endif

// Parts without a database session: every plan type fails as a query would, nothing is packed.
TEST_F(CloseMonitorTest, WithoutADatabaseSessionTheAnswerIsTheDatabaseError) {
  // With a null fetcher EvaluateClosePositions calls nothing and reports its own text. All eight
  // workers fail with the same words, so it does not matter whose failure the store keeps.
  CStockOptionCloseMonitor monitor(Parts(nullptr));
  auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}});
  auto reply = host_.NewPacker();
  EXPECT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), CStockOptionCloseMonitor::kCloseMonitorDatabaseError);
  EXPECT_EQ(monitor.database_error(), "no database session");
  // Measured against a new packer, since even an empty one may have a length other than 0.
  EXPECT_EQ(reply->GetPackLen(), host_.NewPacker()->GetPackLen());  // nothing packed
}

TEST_F(CloseMonitorTest, HandlerAnswersTheErrorReplyOnARequestError) {
  // The price type is left out, which ParseRequest refuses.
  auto request = Request({{"operator_no", 'S', "7"}});
  auto reply = host_.NewPacker();
  std::atomic<int> queries{0};
  const MonitorParts parts = Parts([&](const std::string&, std::string* answer) {
    ++queries;
    *answer = AnswerXml({}, '1');
    return 0;
  });
  // Unlike closeMonitor, which leaves the packer alone on a request error, the handler also has
  // the error reply written, and it still returns -1.
  EXPECT_EQ(CloseMonitorHandler(parts, request->UnPack(), reply.get(), PackCloseMonitorFailureReply), -1);
  EXPECT_EQ(queries.load(), 0);
  reply->EndPack();
  UnpackerInterface* answer = reply->UnPack();
  ASSERT_EQ(answer->GetColCount(), 2);
  EXPECT_EQ(answer->GetInt("error_no"), -1000);
  EXPECT_STREQ(answer->GetStr("error_info"), "解传入报文失败");
}

TEST_F(CloseMonitorTest, DeeperPriceTypeFillsEmptyDepthsFromAbove) {
  // Long one contract, cost 0: the close profit is 10000 * S, S the selling price at price type 2.
  struct Case {
    double bid1;
    double expected_sell;
  } cases[] = {
      {0.05, 0.05},  // second bid empty: takes the first
      {0.0, 0.07},   // every bid empty: the level-0 price
  };
  for (const auto& c : cases) {
    // With price type 2 the second bid is needed, but only the first is ever set. For a first bid
    // of 0.05 the profit is 10000 * 0.05 = 500; for 0.0 the search goes up to the last price, and
    // 10000 * 0.07 = 700.
    quotes_.Set("10000001", 0.07, c.bid1, 0.08);
    CStockOptionCloseMonitor monitor(Parts([&](const std::string& sql, std::string* answer) {
      *answer = AnswerXml(PlanTypeOf(sql) == '1' ? std::vector<Position>{{1, 10, "10000001", "(", "1", 1, 0.0, 10000}}
                                                 : std::vector<Position>{},
                          PlanTypeOf(sql));
      return 0;
    }));
    auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "2"}});
    auto reply = host_.NewPacker();
    ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0);
    reply->EndPack();
    // Compared with a small tolerance, as products of decimal fractions need not be exact in a
    // double.
    EXPECT_NEAR(reply->UnPack()->GetDouble("close_profit"), 10000 * c.expected_sell, 1e-9) << c.bid1;
  }
}

// The real position query against a SQLite trading database through dbgate.
class CloseMonitorDatabaseTest : public CloseMonitorTest {
 protected:
  void SetUp() override {
    CloseMonitorTest::SetUp();
    // The process id keeps test runs going on at the same time from sharing a database file.
    db_path_ = ::testing::TempDir() + "close_monitor_" + std::to_string(::getpid()) + ".db";
    std::string error;
    ASSERT_EQ(dbgate::testing::CreateDatabase(db_path_, {"testdata/close_positions.sql"}, error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db_path_, "close", "close-pw", 'P', error), 0) << error;
    dbgate::Error open_error;
    connection_ = dbgate::OpenSqliteConnection(db_path_, "close", "close-pw", open_error);
    ASSERT_NE(connection_, nullptr) << open_error.text;
  }
  void TearDown() override {
    // The connection is closed before its file is removed.
    connection_.reset();
    std::remove(db_path_.c_str());
    CloseMonitorTest::TearDown();
  }
  int Fetch(const std::string& sql, std::string* answer) {
    // All workers share the one connection, so their queries are let through one at a time.
    std::lock_guard<std::mutex> lock(db_mutex_);
    dbgate::XmlResultWriter writer;
    dbgate::Error error;
    // Keeps to what EvaluateClosePositions expects of a fetcher: on failure the error text goes
    // into the answer and the return value is not 0.
    if (connection_->Query(sql, 0, writer, error) != 0) {
      *answer = error.text;
      return -1;
    }
    *answer = writer.Finish();
    return 0;
  }

  std::string db_path_;
  std::mutex db_mutex_;
  std::unique_ptr<dbgate::Connection> connection_;
};

TEST_F(CloseMonitorDatabaseTest, StockLegsArriveWithMultiplierOne) {
  quotes_.Set("10000001", 0.12, 0.11, 0.13);
  quotes_.Set("10000002", 0.06, 0.05, 0.07);
  quotes_.Set("10000003", 0.08, 0.07, 0.09);
  quotes_.Set("10000009", 50.0, 49.0, 51.0);
  quotes_.Set("510050", 2.6, 2.59, 2.61);
  // The lambda passes the SQL on unchanged, so the text built by BuildPositionQuery is itself
  // under test here, down to its column names.
  CStockOptionCloseMonitor monitor(Parts([this](const std::string& sql, std::string* answer) { return Fetch(sql, answer); }));
  auto request = Request({{"operator_no", 'S', "7"}, {"price_type", 'S', "1"}});
  auto reply = host_.NewPacker();
  ASSERT_EQ(monitor.closeMonitor(request->UnPack(), reply.get()), 0);
  reply->EndPack();
  UnpackerInterface* u = reply->UnPack();
  ASSERT_EQ(u->GetRowCount(), 2);  // operator 8's instance is not there

  // Instance 5, the conversion: short call, long put, long stock.
  EXPECT_EQ(u->GetInt("instance_id"), 5);
  EXPECT_STREQ(u->GetStr("invest_plan_name"), "conversion");
  EXPECT_EQ(u->GetInt("short_current_amount"), 1);
  EXPECT_EQ(u->GetInt("long_current_amount"), 1);
  EXPECT_EQ(u->GetInt("stock_current_amount"), 10000);
  EXPECT_DOUBLE_EQ(u->GetDouble("stock_cost"), 25000.0);
  // If the stock leg came with an option's multiplier of 10000, this would be 260000000.
  EXPECT_DOUBLE_EQ(u->GetDouble("stock_market_balance"), 26000.0);                 // 10000 * 2.6, no multiplier
  EXPECT_NEAR(u->GetDouble("short_market_balance"), -1200.0, 1e-9);               // -(1) * 10000 * 0.12
  EXPECT_NEAR(u->GetDouble("long_market_balance"), 800.0, 1e-9);                  // 1 * 10000 * 0.08
  // Close: stock 10000 * 2.59 - 25000 = 900; put 10000 * 0.07 - 600 = 100; call -10000 * 0.13 - 0 = -1300.
  EXPECT_NEAR(u->GetDouble("close_profit"), 900.0 + 100.0 - 1300.0, 1e-9);

  // Instance 11, the vertical: the index option is filtered out.
  u->Next();
  EXPECT_EQ(u->GetInt("instance_id"), 11);
  EXPECT_EQ(u->GetInt("long_current_amount"), 2);
  EXPECT_EQ(u->GetInt("short_current_amount"), 2);
  EXPECT_NEAR(u->GetDouble("long_cost"), 2400.0, 1e-9);
  // Equal to the cost above, so the long leg has no floating profit at the last price.
  EXPECT_NEAR(u->GetDouble("long_market_balance"), 2400.0, 1e-9);  // 2 * 10000 * 0.12
}
