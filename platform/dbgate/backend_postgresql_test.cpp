// The PostgreSQL backend: the pure rewrites and mappings from tables, then libdbgate.so end to end on a
// throw-away server (initdb on a temp directory, loopback port and a private socket directory), built
// from schema.sql and the SQLite fixture. Every end-to-end case runs twice: through libpq and through
// unixODBC with the PostgreSQL ODBC driver. Without the server binaries (or the driver) they are skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "close_monitor/position_query.h"
#include "database/query_result_table.h"
#include "platform/dbgate/backend_postgresql.h"
#include "arbi/dbgate_api.h"
#include "platform/dbgate/test_database.h"
#include "port/library.h"

namespace {

namespace fs = std::filesystem;

// An upper-case scheme is accepted, and a key=value text counts only when libpq knows its
// keywords: "nosuchkey=1" has the right shape and is still refused. A bare name such as "orcl", a
// "sqlite:" path and the empty text must come out false, or they would be taken for this backend.
TEST(PostgresDialect, ConnectIdentifiersThatSelectTheBackend) {
  const struct {
    const char* id;
    bool postgres;
  } cases[] = {
      {"postgresql://127.0.0.1:5432/trade", true},
      {"POSTGRES://db.example/trade?sslmode=require", true},
      {"host=/run/pg dbname=trade", true},
      {"dbname=trade", true},
      {"host=db port=5433 dbname=trade connect_timeout=3", true},
      {"nosuchkey=1", false},  // libpq refuses the keyword
      {"orcl", false},
      {"sqlite:/data/trade.db", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::IsPostgresConnectId(c.id), c.postgres) << c.id;
}

// Only the name changes; spacing, arguments and skipped regions must come back byte for byte, as
// in "NVL (a, 1)" giving "coalesce (a, 1)". The hard cases are the doubled quote in 'it''s nvl(',
// which does not end the literal, and the lone dollar sign in v$instance, which must not open a
// dollar-quoted text or the nvl call after it would be missed. A literal that is never closed
// passes through unchanged.
TEST(PostgresDialect, NvlBecomesCoalesceOnlyWhereItIsACall) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"select nvl(a,1) from t", "select coalesce(a,1) from t"},
      {"select NVL (a, 1), Nvl(b,2) from t", "select coalesce (a, 1), coalesce(b,2) from t"},
      {"select nvl(nvl(a,b),0) x", "select coalesce(coalesce(a,b),0) x"},
      {"select 'nvl(a,1)' from t", "select 'nvl(a,1)' from t"},
      {"select 'it''s nvl(' , nvl(a,1)", "select 'it''s nvl(' , coalesce(a,1)"},
      {"select \"nvl\"(a) from t", "select \"nvl\"(a) from t"},
      {"select s.nvl(a,1), nvl_x(a), xnvl(a), nvl from t", "select s.nvl(a,1), nvl_x(a), xnvl(a), nvl from t"},
      {"select a -- nvl(a,1)\n, nvl(b,2)", "select a -- nvl(a,1)\n, coalesce(b,2)"},
      {"select /* nvl(a,1) */ nvl(b,2)", "select /* nvl(a,1) */ coalesce(b,2)"},
      {"select $$nvl(a)$$, $q$nvl(b)$q$, nvl(c,1)", "select $$nvl(a)$$, $q$nvl(b)$q$, coalesce(c,1)"},
      {"select version from v$instance where nvl(x,0)=0", "select version from v$instance where coalesce(x,0)=0"},
      {"select 'open", "select 'open"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::RewriteNvlAsCoalesce(c.in), c.out) << c.in;
}

// Several states share one number: an unknown column (42703) and an unknown function (42883) both
// give -904, and the lost-connection states 08006, 08003 and 57P01 give -3113 like the empty
// state. A state with no counterpart, such as 22012 for division by zero, falls back to -20000.
TEST(PostgresDialect, SqlStatesAsOracleNumbers) {
  const struct {
    const char* state;
    int code;
  } cases[] = {
      {"42P01", -942}, {"42601", -900}, {"42703", -904}, {"42883", -904},  {"42501", -1031},
      {"23505", -1},   {"23502", -1400}, {"28P01", -1017}, {"08006", -3113}, {"08003", -3113},
      {"57P01", -3113}, {"", -3113},   {"22012", -20000}, {"XX000", -20000},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::OracleCodeForSqlState(c.state), c.code) << c.state;
}

// Zeros are dropped only after a decimal point, so "1200" keeps both of its own, and a negative
// zero loses its sign. The 20-digit value must come back unchanged, which rules out a detour
// through a double with its 15 to 17 significant digits.
TEST(PostgresDialect, NumericTextsInShortestExactForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"12.500000", "12.5"}, {"3.000000", "3"}, {"0.000000", "0"},  {"-0.000", "0"},
      {"-2.050", "-2.05"},   {"1200", "1200"},  {"NaN", "NaN"},      {"12345678901234.123456", "12345678901234.123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::TrimDecimal(c.in), c.out) << c.in;
}

// ---- end to end on a throw-away server ----

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Returns "" for a file that cannot be opened, so Start can append the server log to its message
// even when the server never wrote one.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The newest installed server's bin directory, or "" when initdb or pg_ctl is missing.
std::string ServerBinDir() {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error_code overload a missing directory gives an empty loop instead of an exception,
  // and the function then returns "".
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) found.push_back(bin);
  }
  if (found.empty()) return "";
  // Versions are compared as numbers because text order would put "9.6" after "16"; atoi reads
  // them as 9 and 16. The version is the directory above bin, hence parent_path().filename().
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
  });
  return found.back().string();
}

// Binding to port 0 (address is zero-initialised) lets the kernel choose, and getsockname reads
// the choice back. The socket is closed before returning so that the server can bind the port
// itself; the refusal cases use such a port as one where nothing listens. Returns 0 when the bind
// fails.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// One server on a fresh cluster; the superuser is "admin". Stopped and removed at destruction.
class ThrowAwayServer {
 public:
  ThrowAwayServer() = default;
  // A copy would stop the same server and delete the same directory a second time.
  ThrowAwayServer(const ThrowAwayServer&) = delete;
  ThrowAwayServer& operator=(const ThrowAwayServer&) = delete;
  // The server has to stop before its files go. "immediate" skips the orderly shutdown, which does
  // not matter for data about to be deleted. The error_code keeps remove_all from throwing out of
  // a destructor, and dir_ is still empty when Start gave up before creating the directory.
  ~ThrowAwayServer() {
    if (started_) Stop("immediate");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // "" when the server runs, else why it could not be started.
  std::string Start() {
    bin_ = ServerBinDir();
    if (bin_.empty()) return "no PostgreSQL server binaries under /usr/lib/postgresql/*/bin";
    const passwd* account = nullptr;
    if (geteuid() == 0) {  // initdb refuses root: the cluster belongs to an ordinary account
      account = getpwnam("postgres");
      if (account == nullptr) account = getpwnam("nobody");
      if (account == nullptr) return "running as root and no postgres or nobody account to run the server";
      // This prefix goes in front of the server commands, so initdb and pg_ctl run under the
      // ordinary account. It stays empty when the test does not run as root.
      as_user_ = std::string("runuser -u ") + account->pw_name + " -- ";
    }
    // Must come after bin_ and as_user_ are set, since the sweep runs pg_ctl with both, and before
    // dir_ exists, so that it meets only directories of other runs.
    SweepAbandoned();
    char pattern[] = "/tmp/dbgate_pg_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot create a temporary directory";
    dir_ = pattern;
    // The process id lets a later run tell an abandoned directory from one in use. The temporary
    // stream closes at the end of the statement, so the file is complete before the slow steps
    // begin.
    std::ofstream(dir_ / "owner") << getpid() << "\n";
    // mkdtemp creates the directory with mode 0700 for the calling account; without the change of
    // owner the server account could not enter it.
    if (account != nullptr && chown(dir_.c_str(), account->pw_uid, account->pw_gid) != 0) {
      return "cannot hand the directory over";
    }
    std::ofstream(dir_ / "pw") << kAdminPassword << "\n";
    // The file belongs to root here while initdb runs as another account, which needs read
    // permission for --pwfile.
    if (!as_user_.empty()) chmod((dir_ / "pw").c_str(), 0644);
    // Password authentication is essential: under "trust" the server would accept a wrong password
    // and the refusal cases could not fail a login. The UTF8 encoding makes the server's text
    // differ from the clients' GBK, and the C locale gives plain byte order in sorted answers. -N
    // skips flushing to disk.
    if (Shell(bin_ + "/initdb -D " + (dir_ / "data").string() + " -E UTF8 --locale=C -N -A scram-sha-256 -U admin" +
              " --pwfile=" + (dir_ / "pw").string()) != 0) {
      return "initdb failed: " + ReadFile(dir_ / "out");
    }
    port_ = FreeLoopbackPort();
    if (port_ == 0) return "no free loopback port";
    return Resume() ? "" : "pg_ctl start failed: " + ReadFile(dir_ / "out") + ReadFile(dir_ / "data/log");
  }

  // Starts the server on the existing cluster and the port chosen in Start. Because the port does
  // not change, a context opened before a Stop can be relinked afterwards with the login it kept.
  // lc_messages=C holds the server's messages in English, which the expected error texts need.
  bool Resume() {
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c lc_messages=C";
    // The options contain spaces, so Quote makes them one shell word for -o. With -w pg_ctl
    // returns only when the server is ready or the 60 seconds are over, so connections can follow
    // at once.
    started_ = Shell(bin_ + "/pg_ctl -D " + (dir_ / "data").string() + " -l " + (dir_ / "data/log").string() +
                     " -w -t 60 -o " + Quote(options) + " start") == 0;
    return started_;
  }
  // "fast" ends open sessions instead of waiting for the clients to leave; the lost-server test
  // stops the server while its context is still connected. started_ is cleared first so that the
  // destructor does not stop the server again.
  bool Stop(const char* mode = "fast") {
    started_ = false;
    return Shell(bin_ + "/pg_ctl -D " + (dir_ / "data").string() + " -m " + mode + " -w -t 60 stop") == 0;
  }

  // Runs statements as the superuser on database `db`; "" or the server's message.
  std::string Admin(const std::string& db, const std::string& sql) const {
    // Each call opens and closes its own connection, independent of the library under test. The
    // password stands unquoted in the conninfo, so it must contain no spaces, quotes or
    // backslashes.
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + db +
                                 " user=admin password=" + kAdminPassword;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string message;
    if (PQstatus(conn) != CONNECTION_OK) {
      message = PQerrorMessage(conn);
    } else {
      PGresult* result = PQexec(conn, sql.c_str());
      // Both outcomes are success: COMMAND_OK for a statement without rows, such as CREATE ROLE,
      // and TUPLES_OK for one that returns rows. The message is copied into a string before
      // PQclear frees the result it belongs to.
      if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
        message = PQresultErrorMessage(result);
      }
      PQclear(result);
    }
    // PQfinish is due after a failed connection too, since PQconnectdb still hands back an object
    // that holds memory.
    PQfinish(conn);
    return message;
  }

  int port() const { return port_; }
  const fs::path& dir() const { return dir_; }

 private:
  static constexpr const char* kAdminPassword = "admin-pw";
  // Stops and removes the servers of test processes that died before their clean-up.
  void SweepAbandoned() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
      if (entry.path().filename().string().rfind("dbgate_pg_", 0) != 0) continue;
      int owner = 0;
      // When the file is missing or unreadable, owner stays 0 and the directory is left alone.
      std::ifstream(entry.path() / "owner") >> owner;
      // Signal 0 only asks whether the process exists. Success means it is alive, and a failure
      // such as EPERM means it exists under another account, so only ESRCH allows removal. The
      // test for owner <= 0 comes first because kill(0, 0) addresses the caller's own process
      // group.
      if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
      // Shell is not used because it writes its output into dir_, which is not set yet. The result
      // is ignored: the server may have ended along with its test process, and the directory is
      // removed either way.
      std::system((as_user_ + bin_ + "/pg_ctl -D " + (entry.path() / "data").string() +
                   " -m immediate -w stop >/dev/null 2>&1").c_str());
      fs::remove_all(entry.path(), ec);
    }
  }
  // Returns the raw status of std::system, which is 0 only when the command succeeded. The
  // redirection is done by the calling shell, not by the account in as_user_, and it truncates
  // "out", so the file holds the output of the latest command only.
  int Shell(const std::string& command) const {
    return std::system((as_user_ + command + " >" + (dir_ / "out").string() + " 2>&1").c_str());
  }

  std::string bin_;
  fs::path dir_;
  std::string as_user_;
  int port_ = 0;
  bool started_ = false;
};

// True when unixODBC knows the PostgreSQL Unicode driver (Debian's odbc-postgresql).
bool OdbcDriverPresent() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  // The version must be declared before any other call on the environment; without it SQLDrivers
  // fails with a function sequence error.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool found = false;
  SQLCHAR name[256], attributes[1024];
  SQLSMALLINT name_length = 0, attributes_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // The first call asks for the first driver and later ones for the next, until the end of the
  // list returns a code that SQL_SUCCEEDED rejects. The name must match exactly, since Url and
  // WriteDsn refer to the driver by the same text.
  while (!found && SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &name_length, attributes,
                                            sizeof attributes, &attributes_length))) {
    found = std::string(reinterpret_cast<char*>(name)) == "PostgreSQL Unicode";
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return found;
}

// The way libdbgate.so reaches the server.
enum class Route { kLibpq, kOdbc };

struct Api {
  ConnectDbFn connectDb = nullptr;
  FetchSqlFn fetchSql = nullptr;
  ExecuteSqlFn executeSql = nullptr;
  BatchExecuteSqlFn batchExecuteSql = nullptr;
  CommitFn commit = nullptr;
  RollbackFn rollback = nullptr;
  DisConnectDbFn disConnectDb = nullptr;
  ReLinkDbFn reLinkDb = nullptr;
  DeletePFn deleteP = nullptr;
};

// The template takes the pointer type from the field in Api, so the cast matches the declared
// signature. The function returns void because ASSERT_NE leaves it with a plain return.
template <typename Fn>
void Resolve(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(port::GetProcAddress(library, name));
  ASSERT_NE(fn, nullptr) << name;
}

// The ampersand, the space and the quotes have a meaning in a URI, a key=value string or a shell,
// so the login works only if the password reaches the server intact. The CREATE ROLE statement in
// SetUp spells the same text with its quotes doubled; the two must change together.
constexpr const char* kTraderPassword = "tr&der 'pw'";

class PostgresDbgateTest : public ::testing::TestWithParam<Route> {
 protected:
  // Runs before every test case, so each gets a fresh cluster and may stop the server or change
  // rows without touching the others. The driver check comes first because it is cheap compared
  // with initdb.
  void SetUp() override {
    if (Odbc() && !OdbcDriverPresent()) {
      GTEST_SKIP() << "no \"PostgreSQL Unicode\" ODBC driver registered with unixODBC (package odbc-postgresql)";
    }
    void* library = port::LoadLibrary("dbgate.dll");
    ASSERT_NE(library, nullptr) << port::LastLoadErrorText();
    Resolve(library, "connectDb", api_.connectDb);
    Resolve(library, "fetchSql", api_.fetchSql);
    Resolve(library, "executeSql", api_.executeSql);
    Resolve(library, "batchExecuteSql", api_.batchExecuteSql);
    Resolve(library, "commit", api_.commit);
    Resolve(library, "rollback", api_.rollback);
    Resolve(library, "disConnectDb", api_.disConnectDb);
    Resolve(library, "reLinkDb", api_.reLinkDb);
    Resolve(library, "deleteP", api_.deleteP);

    if (const std::string why = server_.Start(); !why.empty()) GTEST_SKIP() << "PostgreSQL not started: " << why;
    ASSERT_EQ(server_.Admin("postgres", "CREATE ROLE trader LOGIN PASSWORD 'tr&der ''pw'''"), "");
    // The trader owns the database because the scripts below build their tables under that login.
    // template0 is the template PostgreSQL accepts for an encoding chosen independently of
    // template1.
    ASSERT_EQ(server_.Admin("postgres", "CREATE DATABASE trade OWNER trader ENCODING 'UTF8' TEMPLATE template0"), "");

    const int context = Connect();
    ASSERT_GE(context, 0) << last_error_;
    // The schema comes first because the fixture fills its tables. The second path is relative, so
    // the tests must run from the directory that holds testdata.
    for (const fs::path& script : {fs::path(dbgate::testing::SchemaPath()), fs::path("testdata/dbgate_fixture.sql")}) {
      char* error = nullptr;
      const int rc = api_.batchExecuteSql(context, ReadFile(script).c_str(), &error);
      // The text belongs to the library: it is copied, then released with deleteP, before the
      // assertion can leave the function. It is null after a success.
      const std::string text = error != nullptr ? error : "";
      api_.deleteP(error);
      ASSERT_EQ(rc, 0) << script << ": " << text;
    }
    // disConnectDb rolls back an open transaction, so the loaded data has to be committed first
    // for the tests' own connections to see it.
    ASSERT_EQ(api_.commit(context), 0);
    ASSERT_EQ(api_.disConnectDb(context), 0);
  }

  bool Odbc() const { return GetParam() == Route::kOdbc; }

  // Neither form carries a user or password, so the login comes from the arguments of connectDb
  // alone. BoolsAsChar=0 has the driver report a boolean as a bit instead of characters, in line
  // with the numeric YES column expected below.
  std::string Url() const {
    if (Odbc()) {
      return "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=" + std::to_string(server_.port()) +
             ";DATABASE=trade;BoolsAsChar=0;";
    }
    return "postgresql://127.0.0.1:" + std::to_string(server_.port()) + "/trade";
  }

  // libpq's text or the ODBC route's.
  const char* Either(const char* libpq, const char* odbc) const { return Odbc() ? odbc : libpq; }

  // A user DSN "dbgate_trade" in a private odbc.ini that names the superuser (which the login overrides).
  std::string WriteDsn() const {
    // The file lies in the server's directory and disappears with it. ODBCINI is set for the whole
    // process and must be in place before the connection that looks up the DSN.
    const fs::path ini = server_.dir() / "odbc.ini";
    std::ofstream(ini) << "[dbgate_trade]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort="
                       << server_.port() << "\nDatabase=trade\nUsername=admin\n";
    setenv("ODBCINI", ini.c_str(), 1);
    return "odbc:dbgate_trade";
  }

  // An empty id stands for Url(). Returns the context number or -1; last_error_ is overwritten on
  // each call and is empty after a success.
  int Connect(const std::string& id = "", const char* user = "trader", const char* password = kTraderPassword) {
    char err[1024] = "";
    const int context = api_.connectDb((id.empty() ? Url() : id).c_str(), user, password, err, sizeof err);
    last_error_ = err;
    return context;
  }

  // fetchSql uses one out-parameter for both outcomes, so `answer` holds the XML when the result
  // is 0 and the error text otherwise.
  int Fetch(int context, const std::string& sql, std::string& answer) {
    char* text = nullptr;
    const int rc = api_.fetchSql(context, sql.c_str(), &text);
    answer = text != nullptr ? text : "";
    api_.deleteP(text);
    return rc;
  }

  int Execute(int context, const std::string& sql, std::string& error_text) {
    char* text = nullptr;
    const int rc = api_.executeSql(context, sql.c_str(), &text);
    error_text = text != nullptr ? text : "";
    api_.deleteP(text);
    return rc;
  }

  // The single cell of a one-row, one-column answer, or the error text prefixed with "!".
  std::string Scalar(int context, const std::string& sql) {
    std::string xml;
    if (Fetch(context, sql, xml) != 0) return "!" + xml;
    QueryResultTable table;
    if (!table.Load(xml) || table.RowCount() != 1 || table.ColumnCount() != 1) return "!bad answer " + xml;
    const QueryValue* value = table.ValueAt(0);
    return value != nullptr ? value->text : "!no cell";
  }

  Api api_;
  ThrowAwayServer server_;
  std::string last_error_;
};

TEST_P(PostgresDbgateTest, LoginIsTheServersOwn) {
  // The URI names another user: the configured login wins.
  const std::string socket_form = "host=" + server_.dir().string() + " port=" + std::to_string(server_.port()) +
                                  " dbname=trade user=admin";
  // The braces around {x;y} protect a semicolon: code that split the string at each one would
  // leave "y}" behind as a stray part. Url() already ends with a semicolon, so the extra keys can
  // be appended directly.
  const std::vector<std::string> ids = Odbc() ? std::vector<std::string>{Url() + "UID=admin;PWD={x;y}", WriteDsn()}
                                              : std::vector<std::string>{Url(), socket_form};
  for (const std::string& id : ids) {
    const int context = Connect(id);
    ASSERT_GE(context, 0) << id << ": " << last_error_;
    // Asks the server itself who is logged on; "admin" here would mean that the identifier had won
    // over the arguments.
    EXPECT_EQ(Scalar(context, "select current_user"), "trader");
    EXPECT_EQ(Scalar(context, "select version from v$instance"), "10.2.0.1.0");
    EXPECT_EQ(api_.disConnectDb(context), 0);
  }

  // A wrong password and an unknown user must look the same to the caller, ORA-01017. A port
  // without a listener gives ORA-12541, and a name that leads to no database gives ORA-12154.
  const struct {
    std::string id;
    const char* user;
    const char* password;
    const char* text;
  } refusals[] = {
      {Url(), "trader", "wrong-pw", "ORA-01017: invalid username/password; logon denied"},
      {Url(), "nosuchuser", "wrong-pw", "ORA-01017"},
      {Odbc() ? "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;DATABASE=trade;PORT=" + std::to_string(FreeLoopbackPort())
              : "postgresql://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/trade",
       "trader", kTraderPassword,
       Either("ORA-12541: cannot connect to the PostgreSQL server", "ORA-12541: cannot connect through ODBC")},
      {Odbc() ? "odbc:no_such_dsn" : "no_such_service", "trader", kTraderPassword, "ORA-12154"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.id + " " + c.user);
    char err[1024] = "";
    EXPECT_EQ(api_.connectDb(c.id.c_str(), c.user, c.password, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find(c.text), std::string::npos) << err;
    // The password must not leak into the message, whichever step refused the connection.
    EXPECT_EQ(std::string(err).find(c.password), std::string::npos) << err;
  }
}

TEST_P(PostgresDbgateTest, AnswersAreTheResultSetXmlInGbk) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  std::string xml;
  // The literals expose rounding. 0.1 + 0.2 as float8 needs 17 digits, 0.30000000000000004, and
  // would shrink to 0.3 at 15. 9007199254740993 is 2^53 + 1, which a double would turn into
  // 9007199254740992.
  ASSERT_EQ(Fetch(context,
                  "select vc_stock_name, null as empty_cell, 0.1::float8 + 0.2::float8 as sum_value, "
                  "99999999.99 as big, nvl(null, 1) as one, nvl(en_exercise_price, 1) as price, "
                  "l_multiplier_unit, 9007199254740993 as wide, 2.5::float4 as half, true as yes "
                  "from tstockinfo s, toptionproperty g where s.vc_inter_code = g.vc_inter_code order by 1",
                  xml),
            0)
      << xml;
  // The driver gives an unconstrained numeric its default precision as the width.
  const std::string numeric_width = Either("0", "28");
  // Integers and the boolean carry fieldtype 1, floats and numerics 2, texts 3, and a null cell is
  // written as an empty attribute. In byte order the quote (0x22) sorts before the digit 2 (0x32),
  // so the row with "2.6" in quotes comes first.
  EXPECT_EQ(xml,
            "<DATAPACKET><METADATA>"
            "<FIELD attrname=\"VC_STOCK_NAME\" fieldtype=\"3\" WIDTH=\"64\"/>"
            "<FIELD attrname=\"EMPTY_CELL\" fieldtype=\"3\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"SUM_VALUE\" fieldtype=\"2\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"BIG\" fieldtype=\"2\" WIDTH=\"" + numeric_width + "\"/>"
            "<FIELD attrname=\"ONE\" fieldtype=\"1\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"PRICE\" fieldtype=\"2\" WIDTH=\"" + numeric_width + "\"/>"
            "<FIELD attrname=\"L_MULTIPLIER_UNIT\" fieldtype=\"1\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"WIDE\" fieldtype=\"1\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"HALF\" fieldtype=\"2\" WIDTH=\"0\"/>"
            "<FIELD attrname=\"YES\" fieldtype=\"1\" WIDTH=\"0\"/>"
            "</METADATA><ROWDATA>"
            "<ROW c1=\"call &quot;2.6&quot;\" c2=\"\" c3=\"0.30000000000000004\" c4=\"99999999.99\" c5=\"1\" "
            "c6=\"2.6\" c7=\"\" c8=\"9007199254740993\" c9=\"2.5\" c10=\"1\"/>"
            "<ROW c1=\"call 2.5 &lt;A&amp;B&gt;\" c2=\"\" c3=\"0.30000000000000004\" c4=\"99999999.99\" c5=\"1\" "
            "c6=\"2.5\" c7=\"10000\" c8=\"9007199254740993\" c9=\"2.5\" c10=\"1\"/>"
            "</ROWDATA></DATAPACKET>");

  // GBK in both directions over a UTF-8 server: the bytes of 中文 stored as two characters.
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  std::string error;
  ASSERT_EQ(Execute(context, "update tstockinfo set vc_stock_name = '" + gbk + "' where vc_inter_code = 'S510050'",
                    error),
            0)
      << error;
  ASSERT_EQ(api_.commit(context), 0);
  EXPECT_EQ(Scalar(context, "select vc_stock_name from tstockinfo where vc_inter_code = 'S510050'"), gbk);
  // Checks on the server that real characters were stored: two of them, U+4E2D and U+6587, at
  // three UTF-8 bytes each, so 6 bytes in all. Reading the GBK bytes back alone would not show
  // this, since two opposite conversion mistakes could cancel out. True arrives as "1".
  EXPECT_EQ(Scalar(context, "select vc_stock_name = U&'\\4E2D\\6587' and length(vc_stock_name) = 2 "
                            "and octet_length(convert_to(vc_stock_name, 'UTF8')) = 6 "
                            "from tstockinfo where vc_inter_code = 'S510050'"),
            "1");
}

TEST_P(PostgresDbgateTest, PositionQueryAnswersAsOnSqlite) {
  const fs::path sqlite_file = server_.dir() / "trade.db";
  std::string error;
  ASSERT_EQ(dbgate::testing::CreateDatabase(sqlite_file.string(), {"testdata/dbgate_fixture.sql"}, error), 0) << error;
  ASSERT_EQ(dbgate::testing::AddLogin(sqlite_file.string(), "trader", "pw", 'P', error), 0) << error;
  char err[1024] = "";
  const int on_sqlite = api_.connectDb(("sqlite:" + sqlite_file.string()).c_str(), "trader", "pw", err, sizeof err);
  ASSERT_GE(on_sqlite, 0) << err;
  const int on_postgres = Connect();
  ASSERT_GE(on_postgres, 0) << last_error_;

  // The same statement goes to both databases and the answers are compared as whole texts, so
  // column types, widths, row order and number formats all have to agree.
  const std::string sql = BuildPositionQuery('1', 7);
  std::string expected, xml;
  ASSERT_EQ(Fetch(on_sqlite, sql, expected), 0) << expected;
  ASSERT_EQ(Fetch(on_postgres, sql, xml), 0) << xml;
  EXPECT_EQ(xml, expected);
  QueryResultTable table;
  ASSERT_TRUE(table.Load(xml));
  EXPECT_EQ(table.RowCount(), 3u);
  EXPECT_EQ(table.Text("L_MULTIPLIER_UNIT"), "10000");
  EXPECT_EQ(table.Text("EN_BUY_BALANCE"), "1234.5");

  // Threads sharing the context take turns on its one server connection.
  std::vector<std::thread> threads;
  // Four threads with 25 fetches each make 100 answers, each compared with the SQLite text. A
  // libpq connection must not serve two threads at once, so the context's lock has to cover a
  // whole fetch. The lambdas capture locals by reference, which holds because the threads are
  // joined before those go out of scope.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        std::string answer;
        if (Fetch(on_postgres, sql, answer) != 0 || answer != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  // This argument matches no rows, yet the metadata must still list the 22 columns.
  ASSERT_EQ(Fetch(on_postgres, BuildPositionQuery('6', 7), xml), 0) << xml;
  ASSERT_TRUE(table.Load(xml));
  EXPECT_EQ(table.ColumnCount(), 22u);
  EXPECT_EQ(table.RowCount(), 0u);
}

TEST_P(PostgresDbgateTest, ErrorsAsOracleNumbersAndTransactions) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  // Each text is compared as a prefix, so the message may go on after it. For "selec 1" the libpq
  // route passes on the server's syntax error, while the ODBC route answers with its own refusal;
  // the code is -900 both ways.
  const struct {
    const char* sql;
    int code;
    const char* text;
    const char* odbc_text;  // where the ODBC route words it otherwise
  } failures[] = {
      {"select * from nosuchtable", -942, "ORA-00942: relation \"nosuchtable\" does not exist (SQLSTATE 42P01)",
       nullptr},
      {"selec 1", -900, "ORA-00900: syntax error at or near \"selec\"",
       "ORA-00900: invalid SQL statement (a fetch runs queries only)"},
      {"select 1; select 2", -900, "ORA-00900", nullptr},
      {"", -900, "ORA-00900: invalid SQL statement (empty)", nullptr},
      {"select nosuchcolumn from v$instance", -904, "ORA-00904", nullptr},
      {"delete from tstockinfo", -900, "ORA-00900: invalid SQL statement (a fetch runs queries only)", nullptr},
      {"select 1/0", -20000, "ORA-20000: division by zero (SQLSTATE 22012)", nullptr},
  };
  for (const auto& f : failures) {
    std::string answer;
    EXPECT_EQ(Fetch(context, f.sql, answer), f.code) << f.sql;
    const char* text = Odbc() && f.odbc_text != nullptr ? f.odbc_text : f.text;
    EXPECT_EQ(answer.rfind(text, 0), 0u) << f.sql << ": " << answer;
  }

  // executeSql opens the transaction; fetches inside it see its changes; rollback and commit end it.
  const int other = Connect();
  ASSERT_GE(other, 0) << last_error_;
  const std::string count = "select count(*) from tcl_tradeinstance";
  std::string error;
  // The insert stays uncommitted: its own context counts 2 rows, the other connection still 1, and
  // after the rollback both are back at 1.
  ASSERT_EQ(Execute(context, "insert into tcl_tradeinstance values (102, 11, 'INS-102', 7)", error), 0) << error;
  EXPECT_EQ(Scalar(context, count), "2");
  EXPECT_EQ(Fetch(context, "delete from tcl_tradeinstance", error), -900);  // still read-only inside
  EXPECT_EQ(Scalar(other, count), "1");
  EXPECT_EQ(api_.rollback(context), 0);
  EXPECT_EQ(Scalar(context, count), "1");

  ASSERT_EQ(Execute(context, "insert into tcl_tradeinstance values (103, 11, 'INS-103', 7)", error), 0) << error;
  // PostgreSQL normally rejects everything after an error until the transaction is rolled back, so
  // the failing statement must be undone on its own. Row 103 survives the duplicate key (-1) and
  // the two missing tables (-942), leaving a count of 2; row 104 makes it 3, which the other
  // connection sees after the commit.
  EXPECT_EQ(Execute(context, "insert into tcl_tradeinstance values (103, 11, 'again', 7)", error), -1);
  EXPECT_EQ(Execute(context, "insert into nosuchtable values (1)", error), -942);
  EXPECT_EQ(Fetch(context, "select * from nosuchtable", error), -942);
  EXPECT_EQ(Scalar(context, count), "2");
  ASSERT_EQ(Execute(context, "insert into tcl_tradeinstance values (104, 11, 'INS-104', 7)", error), 0) << error;
  EXPECT_EQ(api_.commit(context), 0);  // a failed statement or fetch undid itself only
  EXPECT_EQ(Scalar(other, count), "3");
  EXPECT_EQ(api_.commit(context), 0);  // nothing open
}

TEST_P(PostgresDbgateTest, LostServerIsEndOfFileAndReLinkRestoresTheSession) {
  const int context = Connect();
  ASSERT_GE(context, 0) << last_error_;
  // The characters are written as Unicode escapes, so the statement is plain ASCII and only the
  // answer depends on the client encoding. That makes it a probe for the session setting after the
  // relink.
  const std::string gbk_name = "select vc_stock_name from tstockinfo where vc_stock_name = U&'\\4E2D\\6587'";
  ASSERT_EQ(server_.Admin("trade", "update tstockinfo set vc_stock_name = U&'\\4E2D\\6587' "
                                   "where vc_inter_code = 'S510050'"),
            "");
  EXPECT_EQ(Scalar(context, gbk_name), "\xD6\xD0\xCE\xC4");

  ASSERT_TRUE(server_.Stop());
  std::string answer;
  // The loss is reported on the first call and again on the second: a fetch does not reconnect by
  // itself.
  EXPECT_EQ(Fetch(context, "select version from v$instance", answer), -3113);
  EXPECT_EQ(answer.rfind("ORA-03113", 0), 0u) << answer;
  EXPECT_EQ(Fetch(context, "select version from v$instance", answer), -3113);
  char err[256] = "";
  // A relink while the server is down fails but must leave the context and its login in place, or
  // the second attempt below could not succeed under the same number.
  EXPECT_NE(api_.reLinkDb(context, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("cannot reconnect"), std::string::npos) << err;
  EXPECT_EQ(std::string(err).find(kTraderPassword), std::string::npos) << err;

  ASSERT_TRUE(server_.Resume());
  ASSERT_EQ(api_.reLinkDb(context, err, sizeof err), 0) << err;
  // Same context, same session settings: GBK texts, nvl and read-only fetches.
  EXPECT_EQ(Scalar(context, gbk_name), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Scalar(context, "select nvl(null, 'x') from v$instance"), "x");
  EXPECT_EQ(Fetch(context, "delete from tstockinfo", answer), -900);
  EXPECT_EQ(api_.disConnectDb(context), 0);
}

// Creates each TEST_P once per route, with the suffix Libpq or Odbc in place of an index. A suffix
// must be unique and may hold only letters, digits and underscores. A missing driver skips just
// the Odbc half.
INSTANTIATE_TEST_SUITE_P(Routes, PostgresDbgateTest, ::testing::Values(Route::kLibpq, Route::kOdbc),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(info.param == Route::kOdbc ? "Odbc" : "Libpq");
                         });

}  // namespace
