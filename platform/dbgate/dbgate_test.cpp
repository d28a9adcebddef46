// libdbgate.so end to end: loaded by name as the plug-in loads it, over a SQLite file built from schema.sql.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/query_result_table.h"
#include "arbi/dbgate_api.h"
#include "platform/dbgate/sql_dialect.h"
#include "platform/dbgate/test_database.h"
#include "plugin/host_interfaces/pack.h"
#include "port/library.h"

namespace {

// Exercises a database gateway library through C entry points looked up at run time, and the login
// tool that feeds its user table. The DbgateTest fixture resolves the entry points into an Api,
// builds a new SQLite database with a full-access and a limited login, and removes it afterwards.
// Connecting yields a context number of 0 or more, which later calls take to name their session.
// Query answers come back as XML text that QueryResultTable parses, or as calls on a host packer.
// Text received from the library is copied or parsed first and then handed back through deleteP.
// The tool is run through a pipe and on a pseudo-terminal, and its effect is checked by connecting
// with the stored login.
struct Api {
  ConnectDbFn connectDb = nullptr;
  FetchSqlFn fetchSql = nullptr;
  FetchSqlExFn fetchSqlEx = nullptr;
  ExecuteSqlFn executeSql = nullptr;
  ExecuteSqlExFn executeSqlEx = nullptr;
  BatchExecuteSqlFn batchExecuteSql = nullptr;
  CommitFn commit = nullptr;
  RollbackFn rollback = nullptr;
  DisConnectDbFn disConnectDb = nullptr;
  ReLinkDbFn reLinkDb = nullptr;
  DeletePFn deleteP = nullptr;
  FetchSqlIZ6Fn fetchSqlIZ6 = nullptr;
  FetchSqlExIZ6Fn fetchSqlExIZ6 = nullptr;
};

// The void return type is required by ASSERT_NE, which returns from this function alone. SetUp
// therefore carries on after a missing symbol, and googletest skips the test body because a fatal
// failure was recorded.
template <typename Fn>
void Resolve(void* library, const char* name, Fn& fn) {
  // Fn is deduced from the Api field, so the field's type alone decides the signature used for the
  // call. Nothing checks it against the exported function; the lookup goes by name.
  fn = reinterpret_cast<Fn>(port::GetProcAddress(library, name));
  ASSERT_NE(fn, nullptr) << name;
}

class DbgateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* library = port::LoadLibrary("dbgate.dll");
    ASSERT_NE(library, nullptr) << port::LastLoadErrorText();
    Resolve(library, "connectDb", api_.connectDb);
    Resolve(library, "fetchSql", api_.fetchSql);
    Resolve(library, "fetchSqlEx", api_.fetchSqlEx);
    Resolve(library, "executeSql", api_.executeSql);
    Resolve(library, "executeSqlEx", api_.executeSqlEx);
    Resolve(library, "batchExecuteSql", api_.batchExecuteSql);
    Resolve(library, "commit", api_.commit);
    Resolve(library, "rollback", api_.rollback);
    Resolve(library, "disConnectDb", api_.disConnectDb);
    Resolve(library, "reLinkDb", api_.reLinkDb);
    Resolve(library, "deleteP", api_.deleteP);
    Resolve(library, "fetchSqlIZ6", api_.fetchSqlIZ6);
    Resolve(library, "fetchSqlExIZ6", api_.fetchSqlExIZ6);

    // The process id keeps test processes running side by side out of each other's directory.
    // Within one process the tests run one after another, and TearDown clears the directory
    // between them.
    dir_ = std::filesystem::temp_directory_path() / ("dbgate_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    db_ = (dir_ / "trade.db").string();
    std::string error;
    // Later tests depend on the data this leaves: four rows in tstockinfo and one in
    // tcl_tradeinstance. A change to the fixture SQL has to keep those counts or adjust the
    // expectations.
    ASSERT_EQ(dbgate::testing::CreateDatabase(db_, {"testdata/dbgate_fixture.sql"}, error), 0) << error;
    // The role letters match those the login tool passes on: 'P' for full access, 'L' for a
    // limited login.
    ASSERT_EQ(dbgate::testing::AddLogin(db_, "trader", "s3cret", 'P', error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db_, "probe", "probe-pw", 'L', error), 0) << error;
  }
  // googletest calls this even when SetUp failed. Tests may still have contexts connected here; on
  // POSIX systems an open file can be unlinked.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Gives the context number, or the negative code on refusal, and keeps the error text in
  // last_error_ so that assertions can print it. The buffer starts empty, so last_error_ is a
  // valid string even if the call writes nothing.
  int Connect(const char* user = "trader", const char* password = "s3cret") {
    char err[1024] = "";
    const int context = api_.connectDb(("sqlite:" + db_).c_str(), user, password, err, sizeof err);
    last_error_ = err;
    return context;
  }

  // Fetches and returns the code; the answer (XML or error text) lands in `answer`.
  int Fetch(int context, const std::string& sql, std::string& answer) {
    // Starting from null lets a call that sets no text give an empty answer. The copy has to be
    // made before deleteP, after which the pointer may no longer be read.
    char* text = nullptr;
    const int rc = api_.fetchSql(context, sql.c_str(), &text);
    answer = text != nullptr ? text : "";
    api_.deleteP(text);
    return rc;
  }

  Api api_;
  std::filesystem::path dir_;
  std::string db_;
  std::string last_error_;
};

// A wrong password and an unknown user must give the same ORA-01017 text, so the reply does not
// reveal whether a login exists. A missing file and an unsupported database kind both give
// ORA-12154.
TEST_F(DbgateTest, ConnectRefusals) {
  struct Case {
    std::string id;
    const char* user;
    const char* password;
    const char* text;
  };
  const Case cases[] = {
      {"sqlite:" + (dir_ / "missing.db").string(), "trader", "s3cret", "ORA-12154"},
      {"sqlite:" + db_, "trader", "wrong", "ORA-01017: invalid username/password; logon denied"},
      {"sqlite:" + db_, "nobody", "s3cret", "ORA-01017: invalid username/password; logon denied"},
      {"oracle:orcl", "trader", "s3cret", "ORA-12154"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.user);
    char err[1024] = "";
    EXPECT_EQ(api_.connectDb(c.id.c_str(), c.user, c.password, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find(c.text), std::string::npos) << err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));  // never created

  // Eight bytes hold seven characters and the terminating NUL, so "ORA-01017: ..." arrives as
  // "ORA-010". The x filling would show through if fewer characters were written.
  char tiny[8] = "xxxxxxx";
  EXPECT_EQ(api_.connectDb(("sqlite:" + db_).c_str(), "trader", "bad", tiny, sizeof tiny), -1);
  EXPECT_EQ(std::string(tiny), "ORA-010");  // cut to the buffer
}

TEST_F(DbgateTest, AnswerIsTheResultSetXmlTheTableReads) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  std::string xml;
  ASSERT_EQ(Fetch(context, "select VerSion from v$instance", xml), 0) << xml;
  QueryResultTable table;
  ASSERT_TRUE(table.Load(xml));
  ASSERT_EQ(table.ColumnCount(), 1u);
  // The query spells the column VerSion, and the answer carries it in upper case, as Oracle does
  // for unquoted names. The lookup by "version" on the next line shows that the table ignores
  // case.
  EXPECT_EQ(table.Columns()[0].name, "VERSION");
  EXPECT_EQ(table.Text("version"), "10.2.0.1.0");

  ASSERT_EQ(Fetch(context,
                  "select vc_stock_name, null as empty_cell, 0.1 + 0.2 as sum_value, 99999999.99 as big, "
                  "nvl(null, 1) as one, nvl('x', 1) as x, 2.5 as half, -7 as neg, x'E4B8AD' as raw "
                  "from tstockinfo where vc_inter_code = 'O1001'",
                  xml),
            0)
      << xml;
  // The same table object is loaded a second time; one row afterwards shows that Load replaces the
  // old content instead of adding to it.
  ASSERT_TRUE(table.Load(xml));
  ASSERT_EQ(table.RowCount(), 1u);
  // The stored name contains <, & and >, so it survives only if the library escapes it in the XML
  // and the table undoes that.
  EXPECT_EQ(table.Text("VC_STOCK_NAME"), "call 2.5 <A&B>");
  EXPECT_EQ(table.Text("empty_cell"), "");
  ASSERT_NE(table.ValueAt(1), nullptr);  // a NULL cell is present, empty
  // These two values pin the number format from both sides. The sum needs all 17 significant
  // digits to be reproduced exactly, while a fixed 17 digits would turn 99999999.99 into
  // 99999999.989999995.
  EXPECT_EQ(table.Text("sum_value"), "0.30000000000000004");
  EXPECT_EQ(table.Text("big"), "99999999.99");
  EXPECT_EQ(table.Text("one"), "1");
  EXPECT_EQ(table.Text("x"), "x");
  EXPECT_EQ(table.Text("half"), "2.5");
  EXPECT_EQ(table.Text("neg"), "-7");
  EXPECT_EQ(table.Text("raw"), "\xE4\xB8\xAD");  // bytes pass unchanged
}

// The close monitor's position query, with Oracle's (+) and nvl, runs unchanged.
TEST_F(DbgateTest, PluginPositionQueryRuns) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  // The (+) asks for an outer join, but the filter on G.vc_target_type has no marker, so a row
  // padded with NULLs for G would be rejected anyway. Dropping the marker, as the SqlDialect test
  // shows, thus gives the same rows here. That would not hold for a query without such a filter.
  const std::string sql =
      " select J.l_instance_id , J.l_investplan_id, P.vc_investplan_name, J.vc_instance_no,"
      "nvl(G.l_multiplier_unit,1) l_multiplier_unit, P.c_investplan_type,  "
      "\tS.c_market_no, S.vc_report_code, I.vc_inter_code, I.c_position_flag, I.en_begin_invest, "
      "I.en_begin_total_profit, I.l_current_amount, \tI.l_buy_amount, I.l_sale_amount, I.en_buy_balance,  "
      "I.en_sale_balance, I.en_buy_fee, I.en_sale_fee, I.en_shareout_right, \tI.l_dividend_right_amount,"
      "S.c_stock_type   \tfrom tstockinfo S, tinstancestock I,tcl_tradeinstance J ,toptionproperty G , "
      "tcl_investplan P,tcl_investplandetail D  where S.vc_inter_code = I.vc_inter_code  and "
      "I.l_batch_serial_no = J.l_instance_id \tand J.l_investplan_id = D.l_investplan_id \tand "
      "S.vc_report_code = D.vc_stock_code \tand S.c_market_no = D.c_market_no \tand I.vc_inter_code = "
      "G.vc_inter_code(+) \tand J.l_Investplan_Id = P.l_investplan_id \tand G.vc_target_type in ('01','02') "
      "\tand P.c_investplan_type = '1' \tand J.l_add_operator = 7 order by J.l_instance_id ";
  std::string xml;
  ASSERT_EQ(Fetch(context, sql, xml), 0) << xml;
  QueryResultTable table;
  ASSERT_TRUE(table.Load(xml));
  ASSERT_EQ(table.RowCount(), 2u);  // the option without a property row drops out, as in Oracle
  EXPECT_EQ(table.ColumnCount(), 22u);
  EXPECT_EQ(table.Text("vc_investplan_name"), "plan 'eleven'");
  EXPECT_EQ(table.Int("l_multiplier_unit"), 10000);
  EXPECT_EQ(table.Text("en_buy_balance"), "1234.5");
  // Text and Int read the row under the cursor, which Load places on the first row; the checks
  // below are for the second one.
  table.Next();
  EXPECT_EQ(table.Int("l_multiplier_unit"), 1);  // nvl of a NULL multiplier
  EXPECT_EQ(table.Text("en_sale_balance"), "0.1");
  EXPECT_EQ(table.Text("c_stock_type"), "(");
}

TEST_F(DbgateTest, ErrorsAreNegatedOracleNumbersWithTheEngineText) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  struct Case {
    const char* sql;
    int code;
    const char* text;
  };
  // The code is the ORA number with its sign turned: ORA-00942 gives -942. Even the full-access
  // login may not read dbgate_user, and attach gets -1031 rather than the -900 a delete gets from
  // a fetch call.
  const Case cases[] = {
      {"select * from no_such_table", -942, "ORA-00942: no such table: no_such_table"},
      {"selec 1", -900, "ORA-00900: near \"selec\": syntax error"},
      {"select no_such_column from tstockinfo", -904, "ORA-00904"},
      {"select 1; delete from tstockinfo", -911, "ORA-00911"},
      {"delete from tstockinfo", -900, "queries only"},
      {"", -900, "ORA-00900"},
      {"select * from dbgate_user", -1031, "ORA-01031"},
      {"attach database 'x.db' as x", -1031, "ORA-01031"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string text;
    EXPECT_EQ(Fetch(context, c.sql, text), c.code);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  // Counting afterwards matters because the -911 alone would not show whether the statement behind
  // the semicolon had run.
  std::string xml;
  ASSERT_EQ(Fetch(context, "select count(*) as n from tstockinfo", xml), 0);
  QueryResultTable table;
  ASSERT_TRUE(table.Load(xml));
  EXPECT_EQ(table.Int("N"), 4);  // the stacked delete never ran

  // The execute entry point accepts statements other than queries, so the refusal of attach has to
  // be checked there separately.
  char* error = nullptr;
  EXPECT_EQ(api_.executeSql(context, "attach database 'x.db' as x", &error), -1031);
  api_.deleteP(error);
  EXPECT_FALSE(std::filesystem::exists("x.db"));
}

TEST_F(DbgateTest, LimitedLoginReadsOnlyTheLoginTables) {
  const int limited = Connect("probe", "probe-pw");
  ASSERT_GE(limited, 0) << last_error_;
  std::string text;
  EXPECT_EQ(Fetch(limited, "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5", text), 0);
  EXPECT_EQ(Fetch(limited, "select VerSion from v$instance", text), 0);
  EXPECT_EQ(Fetch(limited, "select * from tstockinfo", text), -1031);
  EXPECT_NE(text.find("ORA-01031"), std::string::npos) << text;
  char* error = nullptr;
  // The limited login could read this table a moment ago; the same table refuses its delete, so
  // the permission covers reading only.
  EXPECT_EQ(api_.executeSql(limited, "delete from qzuserpassword", &error), -1031);
  api_.deleteP(error);
}

TEST_F(DbgateTest, TransactionsCommitRollbackAndBatch) {
  const int writer = Connect();
  const int reader = Connect();
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  // The check inside is an EXPECT because ASSERT macros cannot be used in a function that returns
  // a value.
  auto count = [&](int context) {
    std::string xml;
    EXPECT_EQ(Fetch(context, "select count(*) as n from tcl_tradeinstance", xml), 0) << xml;
    QueryResultTable table;
    table.Load(xml);
    return table.Int("n");
  };
  char* error = nullptr;
  // Starts at a value no row count can have, so the check below proves that the call filled it in.
  int changed = -1;
  ASSERT_EQ(api_.executeSqlEx(writer, "insert into tcl_tradeinstance values (102, 11, 'INS-102', 7)", &changed,
                              &error), 0);
  EXPECT_EQ(changed, 1);
  // The writer sees its own uncommitted row. No begin call was made: the first change opens the
  // transaction, and it lasts until commit or rollback.
  EXPECT_EQ(count(writer), 2);
  EXPECT_EQ(api_.rollback(writer), 0);
  EXPECT_EQ(count(writer), 1);

  ASSERT_EQ(api_.executeSql(writer, "insert into tcl_tradeinstance values (103, 11, 'INS-103', 7)", &error), 0);
  EXPECT_EQ(api_.commit(writer), 0);
  // The second connection sees the original row and 103; row 102 went with the rollback.
  EXPECT_EQ(count(reader), 2);

  // The -1 follows the same rule as the other codes, being ORA-00001 (unique constraint violated)
  // negated. It is also the value connectDb gives for a refused login.
  EXPECT_EQ(api_.executeSql(writer, "insert into tcl_tradeinstance values (103, 11, 'dup', 7)", &error), -1);
  EXPECT_NE(std::string(error).find("UNIQUE"), std::string::npos) << error;
  api_.deleteP(error);

  // The first statement is valid and the second fails. The commit that follows would make row 104
  // permanent if it were still pending, so an unchanged count of 2 shows that the failing batch
  // undid its own work.
  EXPECT_EQ(api_.batchExecuteSql(writer,
                                 "insert into tcl_tradeinstance values (104, 11, 'a', 7);"
                                 "insert into no_such_table values (1);",
                                 &error),
            -942);
  api_.deleteP(error);
  EXPECT_EQ(api_.commit(writer), 0);
  EXPECT_EQ(count(reader), 2);  // the batch left nothing behind
}

// A connection keeps its queries prepared between calls; each call still sees the data as it is
// then, and none holds a read transaction after it returned, also one stopped at its row limit.
TEST_F(DbgateTest, RepeatedQueriesSeeNewDataAndHoldNoLockBetweenCalls) {
  const int writer = Connect();
  const int reader = Connect();
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  const std::string rows_query = "select l_instance_id from tcl_tradeinstance order by l_instance_id";
  // A limit of 0 means no limit, as the comparison with the growing row count shows. The lambda
  // also checks the return code and that the answer loads, so calling it is a test in itself.
  auto first_rows = [&](int max_rows) {
    char* text = nullptr;
    EXPECT_EQ(api_.fetchSqlEx(reader, rows_query.c_str(), max_rows, &text), 0);
    QueryResultTable table;
    EXPECT_TRUE(table.Load(text != nullptr ? text : ""));
    api_.deleteP(text);
    return table.RowCount();
  };
  char* error = nullptr;
  // Four rounds send identical query text with a new row committed in between, so a kept query
  // that returned old results would fail at the before + 1 check.
  for (int id = 200; id < 204; ++id) {
    const size_t before = first_rows(0);
    EXPECT_EQ(first_rows(1), 1u);  // stopped after one row, rows left unread
    const std::string insert = "insert into tcl_tradeinstance values (" + std::to_string(id) + ", 11, 'x', 7)";
    ASSERT_EQ(api_.executeSql(writer, insert.c_str(), &error), 0) << (error != nullptr ? error : "");
    // With SQLite's rollback journal a writer cannot commit while another connection holds a read
    // lock. The one-row fetch just before is the critical case, since its query was not run to the
    // end.
    ASSERT_EQ(api_.commit(writer), 0) << "the reader still holds the database";
    EXPECT_EQ(first_rows(0), before + 1);
  }
  // A failing query on the same connection, then the kept one again.
  std::string answer;
  // An error on the connection must not disturb the query kept from the loop; the calls on the
  // next line verify that it still runs and loads.
  EXPECT_NE(Fetch(reader, "select nothing from no_such_table", answer), 0);
  EXPECT_EQ(first_rows(0), first_rows(0));
}

TEST_F(DbgateTest, DisconnectAndRelink) {
  const int context = Connect();
  ASSERT_GE(context, 0);
  std::string text;
  char err[256] = "";
  // Relinking keeps both the context number and the login, so the fetch below works without
  // connecting again.
  EXPECT_EQ(api_.reLinkDb(context, err, sizeof err), 0) << err;
  EXPECT_EQ(Fetch(context, "select 1 as one", text), 0);

  EXPECT_EQ(api_.disConnectDb(context), 0);
  // A disconnected context still differs from one that never existed: a fetch on it gives -3113
  // (connection lost), while 12345 and -1 give -1012 (not logged on). Relink and a second
  // disconnect give -1012 too.
  EXPECT_EQ(Fetch(context, "select 1 as one", text), -3113);
  EXPECT_NE(text.find("ORA-03113"), std::string::npos);
  EXPECT_EQ(api_.reLinkDb(context, err, sizeof err), -1012);  // the login went with the disconnect
  EXPECT_EQ(api_.disConnectDb(context), -1012);
  EXPECT_EQ(Fetch(12345, "select 1", text), -1012);
  EXPECT_EQ(Fetch(-1, "select 1", text), -1012);
}

TEST_F(DbgateTest, TenThousandRowsLoad) {
  const int context = Connect();
  ASSERT_GE(context, 0);
  char* error = nullptr;
  // The recursive query yields 1000 to 10999, which is 10000 rows. Operator 9 marks them so that
  // the select below can pick them out, and the & in the text forces XML escaping in each row. No
  // commit is needed, as the same context reads them back.
  ASSERT_EQ(api_.executeSql(context,
                            "insert into tcl_tradeinstance (l_instance_id, l_investplan_id, vc_instance_no, "
                            "l_add_operator) with recursive n(i) as (select 1000 union all select i + 1 from n "
                            "where i < 10999) select i, i % 7, 'I&' || i, 9 from n",
                            &error),
            0)
      << (error != nullptr ? error : "");
  std::string xml;
  ASSERT_EQ(Fetch(context, "select l_instance_id, vc_instance_no, l_investplan_id * 0.5 as half from "
                           "tcl_tradeinstance where l_add_operator = 9 order by l_instance_id", xml), 0);
  QueryResultTable table;
  ASSERT_TRUE(table.Load(xml));
  ASSERT_EQ(table.RowCount(), 10000u);
  size_t row = 0;
  for (; table.CursorValid(); table.Next(), ++row) {
    // The order by makes the id computable from the position: row 3 is id 1003, and 1003 % 7 is 2,
    // so its half column must be 1.0.
    const int id = 1000 + static_cast<int>(row);
    ASSERT_EQ(table.Int("l_instance_id"), id);
    ASSERT_EQ(table.Text("vc_instance_no"), "I&" + std::to_string(id));
    ASSERT_DOUBLE_EQ(table.Double("half"), (id % 7) * 0.5);
  }
  EXPECT_EQ(row, 10000u);

  char* text = nullptr;
  // Far more rows than 3 match, so the count below shows that the limit cuts the answer and still
  // leaves XML that loads.
  ASSERT_EQ(api_.fetchSqlEx(context, "select l_instance_id from tcl_tradeinstance", 3, &text), 0);
  ASSERT_TRUE(table.Load(text));
  api_.deleteP(text);
  EXPECT_EQ(table.RowCount(), 3u);
}

TEST_F(DbgateTest, OneContextFromManyThreads) {
  const int context = Connect();
  ASSERT_GE(context, 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads share the context and the failure counter, while text and table are local to
    // each round. That makes 200 fetches on one session, each expected to return all four rows.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        char* text = nullptr;
        if (api_.fetchSql(context, "select vc_report_code from tstockinfo", &text) != 0) ++failures;
        QueryResultTable table;
        // The null test comes first so that Load is not called without a text.
        if (text == nullptr || !table.Load(text) || table.RowCount() != 4) ++failures;
        api_.deleteP(text);
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before it returns;
  // joining also makes the counter final before it is read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// A packer that records what it is given.
class RecordingPacker : public PackerInterface {
 public:
  // The packer lives on the test's stack, so reference counting is a stub and Release must not
  // delete it.
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  void BeginPack() override {}
  // Entries are written in call order and end in a space, which lets one string comparison check
  // names, types, values and their sequence. The two width arguments are not recorded.
  int AddField(const char* name, char type, int, int) override {
    log += std::string("F:") + name + ":" + type + " ";
    return 0;
  }
  int AddStr(const char* value) override {
    log += std::string("S:") + value + " ";
    return 0;
  }
  int AddInt(int value) override {
    log += "I:" + std::to_string(value) + " ";
    return 0;
  }
  int AddDouble(double value) override {
    // std::to_string prints six decimals, hence 2.500000 in the expected log.
    log += "D:" + std::to_string(value) + " ";
    return 0;
  }
  // Characters and raw bytes leave no trace in the log, nor do BeginPack and EndPack, so the
  // comparison says nothing about those calls.
  int AddChar(char) override { return 0; }
  int AddRaw(const void*, int) override { return 0; }
  void EndPack() override {}
  void* GetPackBuf() override { return nullptr; }
  int GetPackLen() override { return 0; }
  UnpackerInterface* UnPack() override { return nullptr; }
  void FreeMem(void*) override {}
  std::string log;
};

TEST_F(DbgateTest, FetchIntoHostPacker) {
  const int context = Connect();
  ASSERT_GE(context, 0);
  RecordingPacker packer;
  char* error = nullptr;
  ASSERT_EQ(api_.fetchSqlIZ6(context,
                             "select vc_inter_code, en_exercise_price, l_exercise_date from toptionproperty "
                             "order by vc_inter_code",
                             &packer, &error),
            0);
  EXPECT_EQ(packer.log,
            "F:VC_INTER_CODE:S F:EN_EXERCISE_PRICE:D F:L_EXERCISE_DATE:I "
            "S:O1001 D:2.500000 I:20270625 S:O1002 D:2.600000 I:20270625 ");
  EXPECT_EQ(api_.fetchSqlExIZ6(context, "select * from missing_table", 1, &packer, &error), -942);
  api_.deleteP(error);
}

TEST(SqlDialect, OuterJoinMarkerLeavesQuotedTextAlone) {
  EXPECT_EQ(dbgate::TranslateOracleSql("a.x = b.x(+) and c = '(+)' and \"d(+)\" = 1"),
            "a.x = b.x and c = '(+)' and \"d(+)\" = 1");
}

// dbgate-passwd reads the password from stdin and stores a login that then connects.
TEST_F(DbgateTest, PasswdToolAddsAndChangesLogins) {
  const std::string tool = dbgate::testing::PasswdToolPath();
  // The command goes through a shell, which is why the callers put the database path in single
  // quotes. pclose gives a wait status, not the exit code: exit 1 shows up as 256 on Linux, so
  // callers compare with 0 only.
  auto run = [&](const std::string& arguments, const std::string& input) {
    FILE* pipe = popen((tool + " " + arguments + " >/dev/null 2>&1").c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fputs(input.c_str(), pipe);
    return pclose(pipe);
  };
  EXPECT_EQ(run("--iterations 2000 '" + db_ + "' newuser", "n3w pass\n"), 0);
  EXPECT_GE(Connect("newuser", "n3w pass"), 0) << last_error_;
  // A second run for the same user replaces the password; the two connects that follow show the
  // old one refused and the new one accepted.
  EXPECT_EQ(run("--iterations 2000 '" + db_ + "' newuser", "changed\n"), 0);
  EXPECT_EQ(Connect("newuser", "n3w pass"), -1);
  EXPECT_GE(Connect("newuser", "changed"), 0) << last_error_;
  EXPECT_NE(run("'" + db_ + "' other", "\n"), 0);                     // empty password refused
  EXPECT_NE(run("'" + (dir_ / "none.db").string() + "' x", "pw\n"), 0);  // no such database
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.db"));
}

// Reads from `fd` until `wanted` has arrived (or the stream ends, or 10 s pass); everything read.
std::string ReadUntil(int fd, const std::string& wanted, std::string* seen) {
  char buffer[256];
  // The search covers everything gathered so far, so text that arrived together with an earlier
  // prompt is found without another read.
  while (seen->find(wanted) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each wait and start again after every chunk received.
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // On Linux, reading the master side fails with EIO once the child has closed its terminal, so
    // an error counts as the end of the stream here.
    if (n <= 0) break;
    seen->append(buffer, static_cast<std::size_t>(n));
  }
  return *seen;
}

// dbgate-passwd on a terminal: runs it on a pseudo-terminal, answers both prompts, gives its exit
// code and everything the terminal showed.
int RunPasswdOnTerminal(const std::string& db, const std::string& first, const std::string& second,
                        std::string* shown) {
  const std::string tool = dbgate::testing::PasswdToolPath();
  int master = -1;
  // The child gets the new terminal as stdin, stdout and stderr, so the tool's isatty check
  // succeeds and it takes the prompting path.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), "--iterations", "2000", db.c_str(), "ttyuser", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and stdio flushing inherited
    // from the test process, which would otherwise run twice.
    _exit(127);
  }
  // The answer must not be sent before the prompt appears. The tool switches echo off with
  // TCSAFLUSH, which discards unread input, and prints the prompt after that; an early password
  // would be lost and might be echoed.
  ReadUntil(master, "Password for ttyuser: ", shown);
  const std::string one = first + "\n";
  if (write(master, one.data(), one.size()) < 0) return -1;
  ReadUntil(master, "Retype the password: ", shown);
  const std::string two = second + "\n";
  if (write(master, two.data(), two.size()) < 0) return -1;
  // This text does not occur in the tool's output, so the call reads until the tool closes the
  // terminal or stays silent for ten seconds.
  ReadUntil(master, "\x04never", shown);  // to the end of the output
  // Closing the master hangs up the terminal, which by default ends a tool still waiting for
  // input, so the waitpid below does not block on it.
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit code and is reported as -1, as are the failures above.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DbgateTest, PasswdToolPromptsTwiceWithoutEchoOnATerminal) {
  std::string shown;
  ASSERT_EQ(RunPasswdOnTerminal(db_, "tty-s3cret", "tty-s3cret", &shown), 0) << shown;
  EXPECT_NE(shown.find("Password for ttyuser: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Retype the password: "), std::string::npos) << shown;
  // The captured text holds whatever the terminal echoed as well as the tool's own output, so a
  // password typed with echo on would be found here.
  EXPECT_EQ(shown.find("tty-s3cret"), std::string::npos) << shown;  // never echoed
  EXPECT_NE(shown.find("login ttyuser stored"), std::string::npos) << shown;
  EXPECT_GE(Connect("ttyuser", "tty-s3cret"), 0) << last_error_;

  // ReadUntil searches the whole string, so prompts left from the first run would match at once
  // and the answers would go out too early.
  shown.clear();
  EXPECT_EQ(RunPasswdOnTerminal(db_, "one-password", "another-one", &shown), 1) << shown;
  EXPECT_NE(shown.find("differ"), std::string::npos) << shown;
  EXPECT_EQ(Connect("ttyuser", "one-password"), -1);
  EXPECT_GE(Connect("ttyuser", "tty-s3cret"), 0) << last_error_;  // the stored login is unchanged
}

}  // namespace
