// The database session: two-stage login over the real libdbgate and a SQLite file built from schema.sql,
// the fetch's reconnect rule on a binding double, the fatal exit of a refused login.
#include "database/qry_sql.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "arbi/password_cipher.h"
#include "database/qry_sql_client.h"
#include "database/query_result_table.h"
#include "arbi/dbgate_api.h"
#include "platform/dbgate/test_database.h"
#include "platform/host/hostkit.h"
#include "testing/install_bindings.h"
#include "port/library.h"
#include "runtime/qz_log.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProbe = "SQL*Plus: Release 10.2.0.1.0 - Production";
constexpr const char* kKey = "k3y";
constexpr const char* kLimitedPassword = "probe-pw";
constexpr const char* kPrivilegedPassword = "Big$ecret";

// A working directory with if-config.xml and trade.db (limited login probe, privileged login trader
// whose cipher text stands in qzuserpassword). The log writer reads its level 0 from the same file.
class SessionTest : public ::testing::Test {
 protected:
  // The order matters: db_ must be set before WriteDatabase and WriteConfig use it, and the
  // process moves into dir_ because the session is given no path to if-config.xml. The host
  // bindings are installed last, when the configuration is already on disk.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qry_sql_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    db_ = (dir_ / "trade.db").string();
    WriteDatabase(kPrivilegedPassword);
    WriteConfig("probe", kLimitedPassword);
    bindings_ = std::make_unique<hostkit::ScopedBindings>(host_);
  }
  // Uninstalls the bindings while host_ still exists, then leaves dir_ before deleting it, so that
  // the process does not stay in a removed working directory.
  void TearDown() override {
    bindings_.reset();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir_);
  }

  // Only the cipher text in qzuserpassword follows stored_password; the login trader itself keeps
  // kPrivilegedPassword. Passing another value therefore yields a database whose second login
  // stage is refused. An ASSERT failing in here ends this helper, not the calling test.
  void WriteDatabase(const std::string& stored_password) {
    std::string cipher;
    ASSERT_EQ(password_cipher::Encipher(kKey, stored_password, &cipher), 0);
    const std::string script = (dir_ / "fixture.sql").string();
    // The stream is a temporary, closed at the end of the statement, so the script is complete on
    // disk before CreateDatabase reads it. The closing 7 and 8 of the plan rows let a filter pick
    // out exactly one of them.
    std::ofstream(script) << "INSERT INTO v$instance VALUES ('orcl', '10.2.0.1.0');\n"
                          << "INSERT INTO qzuserpassword VALUES (5, 'trader', '" << cipher << "');\n"
                          << "INSERT INTO tcl_investplan VALUES (1, 'a', '4', '0', 7);\n"
                          << "INSERT INTO tcl_investplan VALUES (2, 'b', '4', '0', 8);\n";
    std::string error;
    ASSERT_EQ(dbgate::testing::CreateDatabase(db_, {script}, error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db_, "probe", kLimitedPassword, 'L', error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db_, "trader", kPrivilegedPassword, 'P', error), 0) << error;
  }

  // Overwrites the whole file, so the last call before Connect() decides the login. An empty
  // dbname selects the SQLite file. The values are written without XML escaping and must not
  // contain markup characters.
  void WriteConfig(const std::string& user, const std::string& password, const std::string& dbname = "") {
    std::ofstream(dir_ / "if-config.xml")
        << "<if-config>\n<db>\n<dbname>" << (dbname.empty() ? "sqlite:" + db_ : dbname) << "</dbname>\n<username>"
        << user << "</username>\n<password>" << password << "</password>\n<encryptkey>" << kKey
        << "</encryptkey>\n</db>\n<log>\n<loglevel>0</loglevel>\n</log>\n</if-config>\n";
  }

  CQrySQL::Options RealLibrary(const char* probe = kProbe) {
    CQrySQL::Options options;
    options.binding = BindDbgateLibrary(CQZLog::Instance());
    // The lambda captures a string copy, so the probe does not depend on how long the caller's
    // pointer stays valid.
    const std::string text = probe;
    options.probe = [text] { return text; };
    return options;
  }

  // The real library behind the Oracle TNS alias "orcl": the session believes it talks to Oracle.
  class OracleAlias : public DbgateBinding {
   public:
    OracleAlias(std::unique_ptr<DbgateBinding> real, std::string sqlite_id)
        : real_(std::move(real)), sqlite_id_(std::move(sqlite_id)) {}
    // Only the identifier "orcl" is translated; any other goes through as given. The context
    // number comes from the real library, which is why the remaining calls can be forwarded
    // unchanged.
    int ConnectDb(const char* id, const char* user, const char* password, char* err, int size) override {
      return real_->ConnectDb(std::string(id) == "orcl" ? sqlite_id_.c_str() : id, user, password, err, size);
    }
    int FetchSql(int context, const char* sql, char** result) override { return real_->FetchSql(context, sql, result); }
    int DisConnectDb(int context) override { return real_->DisConnectDb(context); }
    void DeleteP(char* text) override { real_->DeleteP(text); }
    int ReLinkDb(int context, char* err, int size) override { return real_->ReLinkDb(context, err, size); }

   private:
    std::unique_ptr<DbgateBinding> real_;
    std::string sqlite_id_;
  };

  // The configuration names the Oracle alias "orcl", which the binding serves from trade.db.
  CQrySQL::Options OracleLibrary(const char* probe = kProbe) {
    // Has to happen before Connect() reads the file. In CQrySQL session(OracleLibrary()) it does,
    // as the argument is evaluated before the session is constructed.
    WriteConfig("probe", kLimitedPassword, "orcl");
    CQrySQL::Options options = RealLibrary(probe);
    // The real binding moves into the alias, which then takes its place in the options, so there
    // is one owner at each step.
    options.binding = std::make_unique<OracleAlias>(std::move(options.binding), "sqlite:" + db_);
    return options;
  }

  bool Logged(int level, const char* fragment) { return host_.log().Count(level, fragment) > 0; }

  fs::path dir_;
  std::string db_;
  hostkit::Host host_;
  // Declared after host_ and so destroyed before it, even if TearDown did not reset it.
  std::unique_ptr<hostkit::ScopedBindings> bindings_;
};

// Follows both stages by their context numbers: the limited login gets 0, which is released once
// the stored credentials are read, and the privileged login gets 1, which the session keeps.
TEST_F(SessionTest, TwoStageLoginEndsAsThePrivilegedUser) {
  CQrySQL session(OracleLibrary());
  ASSERT_EQ(session.Connect(), 0);
  EXPECT_TRUE(Logged(0, "连接数据库成功，上下文索引0"));
  EXPECT_TRUE(Logged(0, "释放数据库连接上下文 0成功！"));
  EXPECT_TRUE(Logged(0, "连接数据库成功，上下文索引1"));
  EXPECT_EQ(session.Context(), 1);
  EXPECT_TRUE(Logged(2, "[CQrySQL::Connect]数据库服务器的版本号为:10.2.0.1"));
  EXPECT_TRUE(Logged(2, "[CQrySQL::Connect]数据库的客户端版本为:10.2.0.1"));
  EXPECT_TRUE(Logged(2, "[CQrySQL::Connect]数据库前后台版本一致"));

  // The session reads plan tables, which the limited login may not.
  std::string answer;
  ASSERT_EQ(session.Fetch("select l_investplan_id from tcl_investplan", &answer), 0) << answer;
  QueryResultTable table;
  ASSERT_TRUE(table.Load(answer));
  EXPECT_EQ(table.RowCount(), 2u);

  // Calls the library directly, past the session, to show that the limited login really lacks the
  // right that the session has just used. The alias exists only inside the session's binding, so
  // this connect needs the sqlite: identifier.
  auto connect = reinterpret_cast<ConnectDbFn>(port::GetProcAddress(port::LoadLibrary("dbgate.dll"), "connectDb"));
  auto fetch = reinterpret_cast<FetchSqlFn>(port::GetProcAddress(port::LoadLibrary("dbgate.dll"), "fetchSql"));
  char err[1024] = "";
  const int limited = connect(("sqlite:" + db_).c_str(), "probe", kLimitedPassword, err, sizeof err);
  ASSERT_GE(limited, 0) << err;
  char* text = nullptr;
  // The code is the negative of Oracle's ORA-01031, insufficient privileges, in the same way as
  // -942 stands for ORA-00942.
  EXPECT_EQ(fetch(limited, "select l_investplan_id from tcl_investplan", &text), -1031);
  std::free(text);

  for (const hostkit::LogLine& line : host_.log().lines()) {  // no password in any line
    EXPECT_EQ(line.text.find(kLimitedPassword), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kPrivilegedPassword), std::string::npos) << line.text;
  }
}

// No options are passed here, so Instance() has to come up with a working binding by itself, and
// both calls must return the same object.
TEST_F(SessionTest, SharedSessionBindsTheLibraryByName) {
  CQrySQL* session = CQrySQL::Instance();
  ASSERT_EQ(session, CQrySQL::Instance());
  ASSERT_EQ(session->Connect(), 0);  // the real probe: sqlplus may be absent, the connect goes on
  std::string answer;
  EXPECT_EQ(session->Fetch("select count(*) as n from tcl_investplan", &answer), 0) << answer;
}

// The probe text has no space, so no client version can be cut from it. Connect() logs a warning
// and then the version mismatch as an error, yet returns 0: the client check never blocks the
// login. The Oracle alias is needed because other database kinds skip the check.
TEST_F(SessionTest, ProbeWithoutVersionStillConnects) {
  CQrySQL session(OracleLibrary("SQL*Plus:Release10"));
  ASSERT_EQ(session.Connect(), 0);
  EXPECT_TRUE(Logged(2, "可能没装sqlplus或未以管理员权限启动套利服服务器 SQL*Plus:Release10"));
  EXPECT_TRUE(Logged(3, "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险"));
}

// For SQLite (and PostgreSQL, ODBC) the sqlplus probe is not run and no version difference is
// reported; the server version is still read and logged.
TEST_F(SessionTest, TheOracleClientCheckIsSkippedForAnotherDatabase) {
  int probes = 0;
  CQrySQL::Options options = RealLibrary("SQL*Plus: Release 9.2.0.1.0 - Production");
  options.probe = [&probes] {
    ++probes;
    return std::string("SQL*Plus: Release 9.2.0.1.0 - Production");
  };
  CQrySQL session(std::move(options));
  ASSERT_EQ(session.Connect(), 0);
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(Logged(1, "[CQrySQL::Connect]the Oracle client version check does not apply to a sqlite database"));
  EXPECT_TRUE(Logged(2, "[CQrySQL::Connect]数据库服务器的版本号为:10.2.0.1"));
  EXPECT_FALSE(host_.log().Contains("数据库的客户端版本"));
  EXPECT_FALSE(host_.log().Contains("前后台版本"));
  EXPECT_EQ(host_.log().Count(3, ""), 0);  // no Error line at all
  EXPECT_EQ(session.Context(), 1);
}

// The scheme prefix is matched ignoring case and decides first: the odbc entry stays odbc although
// it mentions PostgreSQL and contains "=". Text without a known scheme is PostgreSQL when it is a
// key=value list, otherwise Oracle. The DESCRIPTION entry shows that finding HOST= somewhere in
// the text is not enough.
TEST(SessionVersions, ConnectIdentifierKinds) {
  const struct {
    const char* id;
    const char* kind;
  } cases[] = {
      {"sqlite:/var/lib/arbimonitor/trade.db", "sqlite"},
      {"SQLite:trade.db", "sqlite"},
      {"odbc:TRADING", "odbc"},
      {"odbc:Driver={PostgreSQL Unicode};Server=db", "odbc"},
      {"postgresql://arbi@db:5432/trading", "postgresql"},
      {"postgres://db/trading", "postgresql"},
      {"host=db port=5432 dbname=trading", "postgresql"},
      {"orcl", "oracle"},
      {"db.example.com:1521/TRADING", "oracle"},
      {"//db/TRADING", "oracle"},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=db)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=T)))", "oracle"},
  };
  for (const auto& c : cases) EXPECT_EQ(qry_sql::ConnectIdentifierKind(c.id), c.kind) << c.id;
}

TEST(SessionVersions, ProbeAndServerTexts) {
  struct Case {
    const char* probe;
    const char* client;
  };
  const Case cases[] = {
      {"SQL*Plus: Release 10.2.0.1.0 - Production", "10.2.0.1"},
      {"\nSQL*Plus: Release 19.0.0.0.0 - Production\nVersion 19.3.0.0.0\n", "19.0.0.0"},
      {"SQL*Plus:Release10.2.0.1.0", ""},  // no space at or after position 10
      {"\r\n\r\nSQL*Plus: Release 11.2.0.4.0 Production", "11.2.0.4"},
      {"sqlplus: command not found", "not foun"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    EXPECT_EQ(qry_sql::ClientVersionFromProbe(c.probe), c.client);
  }
  // The server text is shortened to the same form as the client's, so the two can be compared. A
  // shorter text such as " 9.2.0" passes whole, and trimming removes its leading space.
  EXPECT_EQ(qry_sql::ServerVersionFromColumn("10.2.0.1.0"), "10.2.0.1");
  EXPECT_EQ(qry_sql::TrimSpaces(qry_sql::ServerVersionFromColumn(" 9.2.0")), "9.2.0");
}

TEST_F(SessionTest, MissingTableFailsAtOnceWithTheLibraryText) {
  CQrySQL session(RealLibrary());
  ASSERT_EQ(session.Connect(), 0);
  // Drops the lines logged by Connect(), so the search for the reconnect message below sees only
  // what Fetch wrote.
  host_.log().Clear();
  std::string answer = "untouched";
  // Fetch reports -1 rather than the library's own code; the cause is found only in the answer
  // text, which replaces the caller's previous content.
  EXPECT_EQ(session.Fetch("select * from tcl_no_such_table", &answer), -1);
  EXPECT_EQ(answer, "ORA-00942: no such table: tcl_no_such_table");
  EXPECT_FALSE(host_.log().Contains("重新连接DB"));
}

// Integers are the only values pasted into SQL: a request text with a quote or a semicolon becomes its
// leading integer before it reaches the statement.
TEST_F(SessionTest, PastedValuesAreIntegers) {
  CQrySQL session(RealLibrary());
  ASSERT_EQ(session.Connect(), 0);
  for (const char* request_text : {"7' or '1'='1", "7; delete from tcl_investplan"}) {
    std::string answer;
    // Both request texts become 7, so the statement ends in l_add_operator=7 and counts one row.
    // Pasted whole, the first text would make the condition true for both rows.
    const std::string sql = "select count(*) as n from tcl_investplan where l_add_operator=" +
                            SqlInteger(std::atoi(request_text));
    ASSERT_EQ(session.Fetch(sql, &answer), 0) << answer;
    QueryResultTable table;
    ASSERT_TRUE(table.Load(answer));
    EXPECT_EQ(table.Int("n"), 1) << sql;
  }
  std::string answer;
  EXPECT_EQ(session.Fetch("select 1; delete from tcl_investplan", &answer), -1);  // stacked statements refused
  // Still two rows: neither the pasted text nor the stacked statement has deleted anything.
  ASSERT_EQ(session.Fetch("select count(*) as n from tcl_investplan", &answer), 0);
  QueryResultTable table;
  ASSERT_TRUE(table.Load(answer));
  EXPECT_EQ(table.Int("n"), 2);
}

TEST_F(SessionTest, RefusedLoginEndsTheProcess) {
  struct Case {
    const char* what;
    const char* limited_password;
    const char* stored_privileged_password;
  };
  // The first case fails at the limited login. In the second that login succeeds, but the
  // deciphered password is "stale-password" while trader still expects kPrivilegedPassword.
  const Case cases[] = {
      {"limited login refused", "wrong", kPrivilegedPassword},
      {"privileged login refused", kLimitedPassword, "stale-password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDatabase(c.stored_privileged_password);
    WriteConfig("probe", c.limited_password);
    // The statement runs in a child process, so the exit does not end the test run. 255 is the low
    // byte of exit status -1. If Connect() returned instead, the child would not exit that way and
    // the check would fail.
    EXPECT_EXIT(
        {
          CQrySQL session(RealLibrary());
          session.Connect();
        },
        ::testing::ExitedWithCode(255), "");
  }
}

// Unlike a refused login, a missing configuration is returned to the caller as -1 and the process
// goes on. With no login made, the context stays -1 and Release() has nothing to release.
TEST_F(SessionTest, UnreadableConfigurationFailsWithoutLogin) {
  fs::remove(dir_ / "if-config.xml");
  CQrySQL session(RealLibrary());
  EXPECT_EQ(session.Connect(), -1);
  EXPECT_EQ(session.Context(), -1);
  EXPECT_EQ(session.Release(), -1);
}

// A scripted dbgate: each fetch answers the next entry; texts are counted until freed.
class FakeDbgate : public DbgateBinding {
 public:
  struct Answer {
    int code;
    const char* text;  // nullptr: the library gives no text
  };
  // Consumed from the front, one entry per fetch. Once it is empty, each further fetch fails with
  // -900, so an unexpected extra call shows up as an error.
  std::deque<Answer> answers;
  int relink_result = 0;
  // connects also supplies the context numbers, 0 for the first login and 1 for the second.
  // unfreed rises with each text handed out and falls in DeleteP, so 0 at the end means every text
  // was given back.
  int connects = 0, fetches = 0, relinks = 0, disconnects = 0, unfreed = 0;

  // Plain integers are enough as long as the session lets one call in at a time. A call that
  // enters while another is inside finds in_flight above 0 and is counted in overlaps.
  int in_flight = 0, overlaps = 0;

  int ConnectDb(const char*, const char*, const char*, char*, int) override { return connects++; }
  int FetchSql(int, const char*, char** result) override {
    if (++in_flight != 1) ++overlaps;
    // Gives other threads a chance to run while this call is still marked as in flight, which
    // makes a missing lock far more likely to be noticed.
    std::this_thread::yield();
    --in_flight;
    ++fetches;
    const Answer answer = answers.empty() ? Answer{-900, "no more answers"} : answers.front();
    if (!answers.empty()) answers.pop_front();
    *result = answer.text != nullptr ? strdup(answer.text) : nullptr;
    if (*result != nullptr) ++unfreed;
    return answer.code;
  }
  int DisConnectDb(int) override { return ++disconnects, 0; }
  void DeleteP(char* text) override {
    if (text != nullptr) --unfreed;
    std::free(text);
  }
  // The error buffer is written only on failure, so a successful relink leaves it as the caller
  // prepared it.
  int ReLinkDb(int, char* err, int size) override {
    ++relinks;
    if (relink_result != 0) std::snprintf(err, size, "ORA-12541: TNS:no listener");
    return relink_result;
  }
};

// Connect() is not called: the double ignores the context number, so Fetch can be tested alone.
// Codes -3113, -3114, -28, -1012 and -28500 lead to a relink, while -942 and -900 fail at once.
TEST_F(SessionTest, FetchReconnectsOnceOnALostConnection) {
  struct Case {
    const char* what;
    std::vector<FakeDbgate::Answer> answers;
    int relink_result;
    int result;
    const char* answer;
    int fetches;
    int relinks;
  };
  // In "retry fails too", -1012 causes a relink, the second fetch returns -3113, and that is
  // final: two fetches, one relink, and the text of the second error. When the relink itself is
  // refused there is no second fetch and the first error text stays. An error without text leaves
  // the caller's string as it was.
  const Case cases[] = {
      {"lost, relinked, retried", {{-3113, "ORA-03113: eof"}, {0, "<DATAPACKET/>"}}, 0, 0, "<DATAPACKET/>", 2, 1},
      {"lost without text", {{-3114, nullptr}, {0, "<X/>"}}, 0, 0, "<X/>", 2, 1},
      {"relink refused", {{-28, "ORA-00028: killed"}}, -12541, -1, "ORA-00028: killed", 1, 1},
      {"retry fails too", {{-1012, "ORA-01012: a"}, {-3113, "ORA-03113: b"}}, 0, -1, "ORA-03113: b", 2, 1},
      {"missing table", {{-942, "ORA-00942: gone"}}, 0, -1, "ORA-00942: gone", 1, 0},
      {"error without text", {{-900, nullptr}}, 0, -1, "untouched", 1, 0},
      {"remote failure", {{-28500, "ORA-28500"}, {0, "<Y/>"}}, 0, 0, "<Y/>", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = std::make_unique<FakeDbgate>();
    // The raw pointer is taken before ownership moves into the session and is valid only while
    // that session lives, here until the end of the loop body.
    FakeDbgate* dbgate = fake.get();
    dbgate->answers.assign(c.answers.begin(), c.answers.end());
    dbgate->relink_result = c.relink_result;
    CQrySQL::Options options;
    options.binding = std::move(fake);
    CQrySQL session(std::move(options));
    std::string answer = "untouched";
    EXPECT_EQ(session.Fetch("select 1", &answer), c.result);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(dbgate->fetches, c.fetches);
    EXPECT_EQ(dbgate->relinks, c.relinks);
    EXPECT_EQ(dbgate->unfreed, 0);
  }
  // The log is not cleared between cases, so these lines may come from different ones: the success
  // from any accepted relink, the failure from "relink refused".
  EXPECT_TRUE(Logged(0, "重新连接数据库已成功!"));
  EXPECT_TRUE(Logged(0, " 重试后仍然无法连接到数据库,错误信息：ORA-12541: TNS:no listener"));
}

// Worker threads share the session; the library never sees two calls at once, a relink included.
TEST_F(SessionTest, FetchesFromManyThreadsRunOneAtATime) {
  auto fake = std::make_unique<FakeDbgate>();
  FakeDbgate* dbgate = fake.get();
  // Every 50th answer is a lost connection, eight in all. The 4 x 90 = 360 calls plus eight
  // retries use 368 entries, so the 400 do not run out, and each lost entry is followed by a good
  // one for its retry.
  for (int i = 0; i < 400; ++i) {
    dbgate->answers.push_back(i % 50 == 0 ? FakeDbgate::Answer{-3113, "lost"} : FakeDbgate::Answer{0, "<D/>"});
  }
  CQrySQL::Options options;
  options.binding = std::move(fake);
  CQrySQL session(std::move(options));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&session] {
      std::string answer;
      for (int i = 0; i < 90; ++i) session.Fetch("select 1", &answer);
    });
  }
  // All threads must be finished before the counters are read and before the session they refer to
  // is destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dbgate->overlaps, 0);
  // Each relink is followed by exactly one more fetch, so the surplus over the 360 calls has to
  // equal the number of relinks.
  EXPECT_EQ(dbgate->fetches, 360 + dbgate->relinks);
  EXPECT_GT(dbgate->relinks, 0);
  EXPECT_EQ(dbgate->unfreed, 0);
}

TEST_F(SessionTest, SecondConnectMakesNoLibraryCall) {
  std::string cipher;
  ASSERT_EQ(password_cipher::Encipher(kKey, "pw", &cipher), 0);
  // Kept in a named string because the scripted answer stores only a pointer to its text, which
  // must stay valid until the fetch copies it. The cells are matched to the columns by position,
  // so the attribute names a and b are arbitrary.
  const std::string credentials = "<D><METADATA><F attrname=\"VC_USER_NAME\"/><F attrname=\"VC_PASSWORD\"/>"
                                  "</METADATA><ROWDATA><R a=\"big\" b=\"" + cipher + "\"/></ROWDATA></D>";
  auto fake = std::make_unique<FakeDbgate>();
  FakeDbgate* dbgate = fake.get();
  dbgate->answers = {{0, "<D><METADATA><F attrname=\"VERSION\"/></METADATA><ROWDATA><R v=\"10.2.0.1.0\"/>"
                         "</ROWDATA></D>"},
                     {0, credentials.c_str()}};
  CQrySQL::Options options;
  options.binding = std::move(fake);
  options.probe = [] { return std::string(kProbe); };
  CQrySQL session(std::move(options));
  ASSERT_EQ(session.Connect(), 0);
  EXPECT_EQ(dbgate->connects, 2);
  EXPECT_EQ(dbgate->disconnects, 1);
  EXPECT_EQ(session.Context(), 1);
  // The script is used up by now. The unchanged counts below show that the second call returned
  // success from the existing login, without a new connect, version query or credentials query.
  ASSERT_EQ(session.Connect(), 0);
  EXPECT_EQ(dbgate->connects, 2);
  EXPECT_EQ(dbgate->fetches, 2);
}

// Missing credentials make Connect() return -1 instead of ending the process as a refused login
// does. Both an empty result and a failed query must come to the same end.
TEST_F(SessionTest, ConnectFailsOnAMissingCredentialsRow) {
  const FakeDbgate::Answer credentials[] = {
      {0, "<D><METADATA><F attrname=\"VC_USER_NAME\"/></METADATA><ROWDATA/></D>"},  // no row
      {-904, nullptr},  // failed without an error text
  };
  for (const FakeDbgate::Answer& answer : credentials) {
    SCOPED_TRACE(answer.code);
    host_.log().Clear();
    auto fake = std::make_unique<FakeDbgate>();
    FakeDbgate* dbgate = fake.get();
    dbgate->answers = {
        {0, "<D><METADATA><F attrname=\"VERSION\"/></METADATA><ROWDATA><R v=\"10.2.0.1.0\"/></ROWDATA></D>"},
        answer};
    CQrySQL::Options options;
    options.binding = std::move(fake);
    options.probe = [] { return std::string(kProbe); };
    CQrySQL session(std::move(options));
    EXPECT_EQ(session.Connect(), -1);
    EXPECT_TRUE(Logged(3, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:"));
    // A fetch that fails without text leaves the answer string untouched, so a string reused from
    // the version query would still hold that XML and would be logged as if it were the error.
    EXPECT_FALSE(host_.log().Contains("<METADATA>"));  // the version answer is no error text
    EXPECT_EQ(dbgate->connects, 1);  // the limited login stays open
  }
}

TEST(OracleClientAlias, CopiesTheFirstInstalledVersion) {
  const fs::path home = fs::temp_directory_path() / ("oracle_home_" + std::to_string(getpid()));
  struct Case {
    std::vector<int> installed;
    int copied;
  };
  const Case cases[] = {{{11}, 11}, {{9, 11}, 9}, {{}, 0}};
  for (const Case& c : cases) {
    // Each case needs an empty home, because an alias left by the previous case would be kept and
    // hide what this one copies.
    fs::remove_all(home);
    fs::create_directories(home / "BIN");
    for (int version : c.installed) {
      std::ofstream(home / "BIN" / ("orasql" + std::to_string(version) + ".dll")) << "v" << version;
    }
    qry_sql::AliasOracleClient(home.string());
    // When nothing was installed there is no alias to open, the read fails and content stays
    // empty, which is what the {} case expects.
    std::ifstream alias(home / "BIN" / "orasql10.dll");
    std::string content;
    alias >> content;
    EXPECT_EQ(content, c.copied != 0 ? "v" + std::to_string(c.copied) : "");
  }
  // The last case left BIN in place without any client, so both files are new here. Had the alias
  // been overwritten, the text read back would be v11.
  std::ofstream(home / "BIN" / "orasql10.dll") << "v10";
  std::ofstream(home / "BIN" / "orasql11.dll") << "v11";
  qry_sql::AliasOracleClient(home.string());  // an existing alias is kept
  std::ifstream alias(home / "BIN" / "orasql10.dll");
  std::string content;
  alias >> content;
  EXPECT_EQ(content, "v10");
  fs::remove_all(home);
}

// The partial library exports its functions up to fetchSqlEx, so an error for batchExecuteSql and
// none for fetchSqlEx shows that lookup got exactly that far. One missing function is enough for
// no binding to be returned.
TEST_F(SessionTest, BindingNamesTheMissingEntryPoint) {
  setenv("ARBI_LIB_DIR", QRY_SQL_PARTIAL_DBGATE_DIR, 1);
  EXPECT_EQ(BindDbgateLibrary(CQZLog::Instance()), nullptr);
  EXPECT_TRUE(Logged(3, "Get batchExecuteSql ERROR!"));
  EXPECT_FALSE(Logged(3, "Get fetchSqlEx ERROR!"));
}

// dir_ holds only the configuration and the database files, so the load itself fails, before any
// function is looked up.
TEST_F(SessionTest, BindingReportsAMissingLibrary) {
  setenv("ARBI_LIB_DIR", dir_.c_str(), 1);
  EXPECT_EQ(BindDbgateLibrary(CQZLog::Instance()), nullptr);
  EXPECT_TRUE(Logged(3, "Load dbgate.dll ERROR!"));
}

}  // namespace
