// The ODBC backend's pure parts from tables: which identifiers select it, the connection string it hands
// the driver manager, diagnostics as Oracle numbers, and how batches and fetches are read. The backend
// against a live server runs in backend_postgresql_test.cpp (its Odbc cases).
#include "platform/dbgate/backend_odbc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OdbcBackend, ConnectIdentifiersThatSelectIt) {
  const struct {
    const char* id;
    bool odbc;
  } cases[] = {
      {"odbc:TRADE", true},
      {"ODBC:DSN=TRADE;UID=x", true},
      {"DSN=TRADE", true},
      {" driver={Oracle 19 ODBC driver};DBQ=db:1521/ORCL", true},
      {"FILEDSN=/etc/trade.dsn", true},
      {"host=db dbname=trade", false},  // libpq's key=value form
      {"postgresql://db/trade", false},
      {"sqlite:/data/trade.db", false},
      {"orcl", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::IsOdbcConnectId(c.id), c.odbc) << c.id;
}

TEST(OdbcBackend, ConnectionStringCarriesTheConfiguredLogin) {
  const struct {
    const char* id;
    const char* user;
    const char* password;
    const char* out;
  } cases[] = {
      {"odbc:TRADE", "trader", "pw", "DSN=TRADE;UID=trader;PWD=pw;"},
      {"odbc:my dsn ", "", "", "DSN=my dsn;"},
      {"odbc:DSN=TRADE;UID=admin;Pwd=old", "trader", "new", "DSN=TRADE;UID=trader;PWD=new;"},
      // The login replaces every spelling of the one in the string, braced values included.
      {"DRIVER={PostgreSQL Unicode};Username=admin;SERVER=db;Password={a;b};PORT=5432", "trader", "pw",
       "DRIVER={PostgreSQL Unicode};SERVER=db;PORT=5432;UID=trader;PWD=pw;"},
      // Values that would end the pair or change its reading are braced; "}" doubles inside braces.
      {"DSN=TRADE", "trader", "p;w}x", "DSN=TRADE;UID=trader;PWD={p;w}}x};"},
      {"DSN=TRADE", "trader", " pw", "DSN=TRADE;UID=trader;PWD={ pw};"},
      {"DSN=TRADE;;UID=keep;", "", "pw", "DSN=TRADE;UID=keep;PWD=pw;"},
      {"DRIVER={x}};y};DBQ=orcl", "u", "p", "DRIVER={x}};y};DBQ=orcl;UID=u;PWD=p;"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::OdbcConnectionString(c.id, c.user, c.password), c.out) << c.id;
}

TEST(OdbcBackend, DiagnosticsAsOracleNumbers) {
  const struct {
    const char* state;
    int native;
    bool oracle;
    int code;
  } cases[] = {
      {"42S02", 942, true, -942},    // Oracle's driver: the native number is Oracle's own
      {"HY000", 3113, true, -3113},
      {"HY000", 0, true, -20000},
      {"42S02", 7, false, -942},     // other drivers: by SQLSTATE, the native number is theirs
      {"42S22", 7, false, -904},
      {"42000", 1, false, -900},
      {"23000", 1, false, -1},
      {"28000", 1, false, -1017},
      {"08S01", 35, false, -3113},
      {"08001", 1, false, -12541},
      {"HYT00", 1, false, -1013},
      {"42P01", 1, false, -942},     // PostgreSQL's own states, which its driver passes on
      {"22012", 1, false, -20000},
      {"57P01", 1, false, -3113},
      {"", 0, false, -20000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dbgate::OracleCodeForOdbcDiagnostic(c.state, c.native, c.oracle), c.code) << c.state << " " << c.native;
  }
}

TEST(OdbcBackend, BatchesSplitOutsideTextsAndComments) {
  const struct {
    const char* sql;
    std::vector<std::string> statements;
  } cases[] = {
      {"create table a (x int);\ninsert into a values (1);", {"create table a (x int)", "insert into a values (1)"}},
      {"insert into a values ('x;y'); insert into \"b;c\" values (2)",
       {"insert into a values ('x;y')", "insert into \"b;c\" values (2)"}},
      {"insert into a values ('it''s; here')", {"insert into a values ('it''s; here')"}},
      {"-- a comment; still one\ninsert into a values (1) /* ; */", {"-- a comment; still one\ninsert into a values (1) /* ; */"}},
      {"-- only a comment;\n ; ;", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dbgate::SplitStatements(c.sql), c.statements) << c.sql;
}

TEST(OdbcBackend, FetchesRunOneQueryOnly) {
  using dbgate::FetchCheck;
  const struct {
    const char* sql;
    FetchCheck check;
    const char* statement;
  } cases[] = {
      {"select 1 from dual", FetchCheck::kQuery, "select 1 from dual"},
      {"  SELECT x from t;  ", FetchCheck::kQuery, "SELECT x from t"},
      {"/* hint */ (select 1) union (select 2)", FetchCheck::kQuery, "/* hint */ (select 1) union (select 2)"},
      {"with a as (select 1 x) select x from a", FetchCheck::kQuery, "with a as (select 1 x) select x from a"},
      {"delete from t", FetchCheck::kNotAQuery, ""},
      {"selectx 1", FetchCheck::kNotAQuery, ""},
      {"select 1; delete from t", FetchCheck::kSeveral, ""},
      {"select ';' from t", FetchCheck::kQuery, "select ';' from t"},
      {" ; -- nothing", FetchCheck::kEmpty, ""},
  };
  for (const auto& c : cases) {
    std::string statement;
    EXPECT_EQ(dbgate::CheckFetchStatement(c.sql, &statement), c.check) << c.sql;
    EXPECT_EQ(statement, c.statement) << c.sql;
  }
}

}  // namespace
