/*
 * Runs dbgate's SQL on a PostgreSQL server through libpq and reports failures as negated Oracle
 * numbers. OpenPostgresConnection connects and then applies the session settings, which a reset
 * applies again. Fetches and changes first pass their text through TranslateOracleSql and
 * RewriteNvlAsCoalesce; a fetch then hands columns and rows to the caller's sink, while a change
 * opens a read-write transaction that stays open until Commit, Rollback, a reset or the destructor
 * ends it. Savepoints confine a failed statement to itself, and the transaction state is asked of
 * libpq each time instead of being kept here.
 */
#include "platform/dbgate/backend_postgresql.h"

#include <libpq-fe.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dbgate/sql_dialect.h"
#include "port/int_text.h"

namespace dbgate {
namespace {

// Negative like the other codes, which leaves 0 free to mean success throughout. kOraUserDefined
// is the catch-all for states without a closer Oracle number.
constexpr int kOraNoListener = -12541;
constexpr int kOraDeadlock = -60;
constexpr int kOraCancelled = -1013;
constexpr int kOraUserDefined = -20000;

// Type oids of the built-in types (pg_type.h), stable across server versions.
enum : Oid {
  kOidBool = 16, kOidBytea = 17, kOidInt8 = 20, kOidInt2 = 21, kOidInt4 = 23, kOidOid = 26,
  kOidFloat4 = 700, kOidFloat8 = 701, kOidBpchar = 1042, kOidVarchar = 1043, kOidNumeric = 1700,
};

// A text shorter than the prefix compares unequal at its terminating NUL, so no length check is
// needed.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string Upper(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// libpq ends its error messages with a newline, which would otherwise land in the middle of the
// texts built around them.
std::string TrimEnd(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Frees a result when it goes out of scope.
struct Result {
  PGresult* handle = nullptr;
  explicit Result(PGresult* r) : handle(r) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  // PQclear accepts null, so a result that libpq could not allocate needs no check here.
  ~Result() { PQclear(handle); }
};

// Has to agree with ReadCell about which types are numbers. The declared type is only the expected
// one: a single cell may still arrive as text, for example a float column holding NaN.
int FieldTypeOf(Oid type) {
  switch (type) {
    case kOidBool: case kOidInt2: case kOidInt4: case kOidInt8: case kOidOid: return kFieldInteger;
    case kOidFloat4: case kOidFloat8: case kOidNumeric: return kFieldNumber;
    case kOidBytea: return kFieldBlob;
    default: return kFieldText;
  }
}

// The declared length or precision, 0 when there is none. The server stores modifiers with 4
// added: varchar(20) has 24 and gives 20. For numeric the precision sits in the upper 16 bits:
// numeric(10,2) is (10 << 16 | 2) + 4 = 655366, and gives 10; the scale is dropped.
int WidthOf(Oid type, int modifier) {
  if (modifier < 4) return 0;  // -1: no declared length
  switch (type) {
    case kOidBpchar: case kOidVarchar: return modifier - 4;
    case kOidNumeric: return ((modifier - 4) >> 16) & 0xffff;
    default: return 0;
  }
}

// Turns one text-format value into a cell, copying what it needs because the value belongs to the
// result. Only `kind` and the member it selects are set: cells are reused from row to row, so the
// other members may hold leftovers. A value that does not parse as its type breaks out of the
// switch and is kept as the server's text.
void ReadCell(const PGresult* result, int row, int column, Oid type, Cell& cell) {
  if (PQgetisnull(result, row, column)) {
    cell.kind = CellKind::kNull;
    return;
  }
  const char* value = PQgetvalue(result, row, column);
  const int length = PQgetlength(result, row, column);
  switch (type) {
    case kOidInt2: case kOidInt4: case kOidInt8: case kOidOid: {
      auto parsed = std::from_chars(value, value + length, cell.integer);
      // Both checks matter: the number must fit and the whole value must be consumed, otherwise a
      // prefix would pass for the value.
      if (parsed.ec == std::errc() && parsed.ptr == value + length) {
        cell.kind = CellKind::kInteger;
        return;
      }
      break;
    }
    case kOidBool:
      cell.kind = CellKind::kInteger;
      cell.integer = value[0] == 't' ? 1 : 0;
      return;
    case kOidFloat4: case kOidFloat8: {
      char* end = nullptr;
      cell.real = std::strtod(value, &end);
      if (end == value + length && std::isfinite(cell.real)) {
        cell.kind = CellKind::kReal;
        return;
      }
      break;  // NaN and Infinity keep the server's text
    }
    case kOidNumeric:
      cell.kind = CellKind::kText;
      // Numerics stay text because a double would lose digits of long values.
      cell.text = TrimDecimal(std::string(value, length));
      return;
    case kOidBytea: {
      size_t size = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &size);
      if (bytes != nullptr) {
        cell.kind = CellKind::kText;
        // The explicit size keeps NUL bytes inside the binary value.
        cell.text.assign(reinterpret_cast<const char*>(bytes), size);
        PQfreemem(bytes);
        return;
      }
      break;
    }
    default:
      break;
  }
  cell.kind = CellKind::kText;
  cell.text.assign(value, length);
}

class PostgresConnection : public Connection {
 public:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;
  ~PostgresConnection() override { PQfinish(conn_); }  // the server rolls back an open transaction

  // Session settings that a reset loses; 0 or an error code.
  int Prepare(Error& error);

  int Query(const std::string& sql, int max_rows, ResultSink& sink, Error& error) override;
  int Execute(const std::string& sql, int* rows_changed, Error& error) override;
  int ExecuteBatch(const std::string& sql, Error& error) override;
  // Outside a transaction there is nothing to end, so this succeeds without asking the server.
  int Commit(Error& error) override { return InTransaction() ? Run("COMMIT", error) : 0; }
  int Rollback(Error& error) override { return InTransaction() ? Run("ROLLBACK", error) : 0; }
  int Reset(Error& error) override;

 private:
  // A lost connection reports PQTRANS_UNKNOWN and so counts as in a transaction. Commit then sends
  // its command and fails, instead of returning 0 for work that is gone.
  bool InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }
  int Fail(const PGresult* result, Error& error);
  // Runs `sql` (one or more statements) expecting no rows.
  int Run(const char* sql, Error& error);
  // READ WRITE has to be explicit, since Prepare makes read-only the session's default.
  int BeginIfNeeded(Error& error) { return InTransaction() ? 0 : Run("BEGIN READ WRITE", error); }
  // Undoes the statement since `savepoint` after a failure; the first error stays the one reported.
  void UndoTo(const char* savepoint);

  PGconn* conn_;
};

// Fills `error` from a failed result and returns its code. `result` may be null, in which case the
// text comes from the connection.
int PostgresConnection::Fail(const PGresult* result, Error& error) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = state != nullptr ? state : "";
  // A dead connection outranks whatever state the result carries, so the caller sees that a reset
  // is needed.
  error.code = PQstatus(conn_) == CONNECTION_BAD ? kOraEndOfFile : OracleCodeForSqlState(sqlstate);
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = primary != nullptr ? primary : TrimEnd(PQerrorMessage(conn_));
  if (message.empty()) message = "connection to the server lost";
  if (!sqlstate.empty()) message += " (SQLSTATE " + sqlstate + ")";
  error.text = OraText(error.code, message);
  return error.code;
}

int PostgresConnection::Run(const char* sql, Error& error) {
  // For several statements PQexec returns the last result, or the failing one, since the server
  // skips the rest of the text after an error.
  Result result(PQexec(conn_, sql));
  const ExecStatusType status = PQresultStatus(result.handle);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? 0 : Fail(result.handle, error);
}

void PostgresConnection::UndoTo(const char* savepoint) {
  // With the connection gone, the server has already dropped the transaction and its savepoints.
  if (PQstatus(conn_) != CONNECTION_OK) return;
  Error ignored;
  // ROLLBACK TO leaves the savepoint itself in place; the release removes it, so that they do not
  // pile up under the same name in a long transaction.
  Run((std::string("ROLLBACK TO SAVEPOINT ") + savepoint + "; RELEASE SAVEPOINT " + savepoint).c_str(), ignored);
}

// Must succeed before the connection is used: Query relies on the read-only default to refuse
// changes outside a transaction.
int PostgresConnection::Prepare(Error& error) {
  // The client encoding is a connection parameter too, so that a reset keeps it.
  if (PQsetClientEncoding(conn_, "GBK") != 0) {
    error.code = kOraUserDefined;
    error.text = OraText(error.code, "the server cannot send texts in GBK: " + TrimEnd(PQerrorMessage(conn_)));
    return error.code;
  }
  // Fetches run read-only; executeSql and batchExecuteSql open read-write transactions.
  return Run("SET default_transaction_read_only = on; SET extra_float_digits = 1", error);
}

// PQreset closes the session and opens a new one with the same parameters, so uncommitted work is
// lost and the session settings have to be made again.
int PostgresConnection::Reset(Error& error) {
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    error.code = kOraNoListener;
    error.text = OraText(error.code, "cannot reconnect to the PostgreSQL server: " + TrimEnd(PQerrorMessage(conn_)));
    return error.code;
  }
  return Prepare(error);
}

// Nothing reaches the sink unless the statement succeeded. The result is read into memory whole,
// so `max_rows` limits the rows delivered, not those transferred; 0 or less delivers all of them.
int PostgresConnection::Query(const std::string& raw_sql, int max_rows, ResultSink& sink, Error& error) {
  const std::string sql = RewriteNvlAsCoalesce(TranslateOracleSql(raw_sql));
  // Inside an open transaction the fetch sees its changes but runs read-only under a savepoint, so that
  // a failed fetch leaves the transaction usable.
  const bool nested = InTransaction();
  if (nested) {
    if (int rc = Run("SAVEPOINT dbgate_fetch; SET LOCAL transaction_read_only = on", error); rc != 0) return rc;
  }
  // The extended protocol takes one statement only.
  Result result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.handle);
  int rc = 0;
  if (status == PGRES_EMPTY_QUERY) {
    error.code = kOraInvalidStatement;
    error.text = OraText(error.code, "invalid SQL statement (empty)");
    rc = error.code;
  } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    rc = Fail(result.handle, error);
    const char* state = PQresultErrorField(result.handle, PG_DIAG_SQLSTATE);
    // 25006 is the server refusing a write in a read-only transaction. Here it means that the
    // caller passed a change to a fetch, so it replaces the read-only database code that Fail
    // chose.
    if (state != nullptr && std::strcmp(state, "25006") == 0) {
      error.code = rc = kOraInvalidStatement;
      error.text = OraText(error.code, "invalid SQL statement (a fetch runs queries only)");
    }
  }
  // Done after success as well as failure. The rows are already in client memory, so rolling back
  // does not touch them.
  if (nested) UndoTo("dbgate_fetch");  // also ends the read-only setting
  if (rc != 0) return rc;

  const int column_count = PQnfields(result.handle);
  std::vector<ColumnInfo> columns(column_count);
  std::vector<Oid> types(column_count);
  for (int i = 0; i < column_count; ++i) {
    types[i] = PQftype(result.handle, i);
    columns[i].name = Upper(PQfname(result.handle, i));
    columns[i].field_type = FieldTypeOf(types[i]);
    columns[i].width = WidthOf(types[i], PQfmod(result.handle, i));
  }
  sink.Begin(columns);
  int rows = PQntuples(result.handle);
  if (max_rows > 0 && rows > max_rows) rows = max_rows;
  std::vector<Cell> cells(column_count);
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < column_count; ++i) ReadCell(result.handle, row, i, types[i], cells[i]);
    // The same vector is refilled for the next row, so a sink must copy whatever it keeps.
    sink.Row(cells);
  }
  return 0;
}

// Runs one statement inside the open transaction, starting one if needed, and does not commit.
// `rows_changed` is written only when the statement succeeded.
int PostgresConnection::Execute(const std::string& raw_sql, int* rows_changed, Error& error) {
  const std::string sql = RewriteNvlAsCoalesce(TranslateOracleSql(raw_sql));
  if (int rc = BeginIfNeeded(error); rc != 0) return rc;
  // A failed statement undoes itself only, as on Oracle, and leaves the transaction open.
  if (int rc = Run("SAVEPOINT dbgate_statement", error); rc != 0) return rc;
  Result result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.handle);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    int rc = kOraInvalidStatement;
    if (status == PGRES_EMPTY_QUERY) {
      error = {rc, OraText(rc, "invalid SQL statement (empty)")};
    } else {
      rc = Fail(result.handle, error);
    }
    // Without this the server would reject every later statement until the whole transaction was
    // rolled back.
    UndoTo("dbgate_statement");
    return rc;
  }
  if (rows_changed != nullptr) *rows_changed = port::LeadingInt(PQcmdTuples(result.handle));
  return Run("RELEASE SAVEPOINT dbgate_statement", error);
}

// One savepoint covers the whole batch: when the third statement fails, the first two are undone
// too, while work done earlier in the transaction stays.
int PostgresConnection::ExecuteBatch(const std::string& raw_sql, Error& error) {
  const std::string sql = RewriteNvlAsCoalesce(TranslateOracleSql(raw_sql));
  if (int rc = BeginIfNeeded(error); rc != 0) return rc;
  if (int rc = Run("SAVEPOINT dbgate_batch", error); rc != 0) return rc;
  // The simple protocol runs every statement of the text and stops at the first error.
  if (int rc = Run(sql.c_str(), error); rc != 0) {
    UndoTo("dbgate_batch");
    return rc;
  }
  return Run("RELEASE SAVEPOINT dbgate_batch", error);
}

// Bytes from 0x80 up count, so that the lead byte of a GBK character in a name does not end the
// name.
bool IsIdentifierByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

}  // namespace

// Accepts a URI or a key=value string that libpq itself can parse. "DSN=TRADE" is refused because
// libpq knows no such keyword.
bool IsPostgresConnectId(const std::string& connect_id) {
  if (StartsWithNoCase(connect_id, "postgresql://") || StartsWithNoCase(connect_id, "postgres://")) return true;
  // libpq parses an empty string as valid, so without this check an empty identifier would select
  // this backend.
  if (connect_id.find('=') == std::string::npos) return false;
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(connect_id.c_str(), &message);
  if (message != nullptr) PQfreemem(message);
  if (options == nullptr) return false;
  PQconninfoFree(options);
  return true;
}

// Copies the text token by token and changes only the unquoted word nvl, in any case, when "("
// follows: "NVL (a, 0)" becomes "coalesce (a, 0)", the blank kept. Quoted texts, quoted
// identifiers, comments and dollar-quoted bodies are copied as they are; one left unclosed runs to
// the end of the text.
std::string RewriteNvlAsCoalesce(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  const size_t n = sql.size();
  size_t i = 0;
  // Blanks and comments leave it alone, so "pkg. nvl(x)" is still seen as a qualified name.
  char last_token_end = 0;  // the last byte of code written before the current token (not blank)
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // a doubled quote closes and reopens: same result
      // Searching bytewise works in GBK, whose second bytes start at 0x40, above both quote
      // characters.
      const size_t close = sql.find(c, i + 1);
      const size_t end = close == std::string::npos ? n : close + 1;
      out.append(sql, i, end - i);
      i = end;
      last_token_end = c;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t eol = sql.find('\n', i);
      const size_t end = eol == std::string::npos ? n : eol;
      out.append(sql, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t close = sql.find("*/", i + 2);
      const size_t end = close == std::string::npos ? n : close + 2;
      out.append(sql, i, end - i);
      i = end;
    } else if (c == '$' && i + 1 < n && (sql[i + 1] == '$' || std::isalpha(static_cast<unsigned char>(sql[i + 1])) ||
                                         sql[i + 1] == '_')) {
      // A dollar-quoted text: $tag$ ... $tag$.
      size_t tag_end = i + 1;
      while (tag_end < n && sql[tag_end] != '$' && IsIdentifierByte(sql[tag_end])) ++tag_end;
      // No second "$" after the name, so this opens no quoted text; only the "$" is copied and
      // scanning goes on behind it.
      if (tag_end >= n || sql[tag_end] != '$') {
        out += c;
        ++i;
        continue;
      }
      const std::string tag = sql.substr(i, tag_end + 1 - i);
      const size_t close = sql.find(tag, tag_end + 1);
      const size_t end = close == std::string::npos ? n : close + tag.size();
      out.append(sql, i, end - i);
      i = end;
      last_token_end = '$';
    } else if (IsIdentifierByte(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '$') {
      size_t end = i;
      while (end < n && IsIdentifierByte(sql[end])) ++end;
      size_t next = end;
      while (next < n && std::isspace(static_cast<unsigned char>(sql[next]))) ++next;
      const bool call = next < n && sql[next] == '(';
      // After a "." the name belongs to a schema's own function and must stay.
      if (end - i == 3 && strncasecmp(sql.c_str() + i, "nvl", 3) == 0 && call && last_token_end != '.') {
        out += "coalesce";
      } else {
        out.append(sql, i, end - i);
      }
      last_token_end = sql[end - 1];
      i = end;
    } else {
      // Parameters such as $1 come through here too, as a "$" before a digit opens no dollar
      // quote.
      if (IsIdentifierByte(c)) {  // a number: copy it whole so that 1e5nvl never starts a token
        size_t end = i;
        while (end < n && IsIdentifierByte(sql[end])) ++end;
        out.append(sql, i, end - i);
        last_token_end = sql[end - 1];
        i = end;
        continue;
      }
      out += c;
      if (!std::isspace(static_cast<unsigned char>(c))) last_token_end = c;
      ++i;
    }
  }
  return out;
}

// Apart from class 08, states match in full, not by class: 22012 (division by zero) is not listed
// and gives kOraUserDefined.
int OracleCodeForSqlState(const std::string& sqlstate) {
  struct Mapping {
    const char* state;
    int code;
  };
  static const Mapping kExact[] = {
      {"42P01", kOraTableMissing},       {"42601", kOraInvalidStatement}, {"42703", kOraInvalidIdentifier},
      {"42883", kOraInvalidIdentifier},  {"42501", kOraNoPrivilege},      {"23505", kOraUniqueViolated},
      {"23502", kOraCannotInsertNull},   {"25006", kOraReadOnlyDatabase}, {"55P03", kOraBusy},
      {"40P01", kOraDeadlock},           {"57014", kOraCancelled},        {"53200", kOraOutOfMemory},
      {"28P01", kOraLogonDenied},        {"28000", kOraLogonDenied},      {"57P01", kOraEndOfFile},
      {"57P02", kOraEndOfFile},          {"57P03", kOraEndOfFile},
  };
  // An error without a state did not come from the server, so it is taken as a lost connection,
  // like class 08.
  if (sqlstate.empty() || sqlstate.compare(0, 2, "08") == 0) return kOraEndOfFile;
  for (const Mapping& m : kExact) {
    if (sqlstate == m.state) return m.code;
  }
  return kOraUserDefined;
}

// Drops the zeros that a numeric's scale adds: "12.500" gives "12.5", "3.00" gives "3" and "-0.0"
// gives "0". Without a point nothing is cut, so "100" keeps its zeros; texts with an exponent are
// left alone too.
std::string TrimDecimal(const std::string& text) {
  if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos) return text;
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (out.empty() || out == "-" || out == "-0") return "0";
  return out;
}

// An empty `user` or `password` leaves the one in `conninfo` in force. Returns nullptr with
// `error` set on failure.
std::unique_ptr<Connection> OpenPostgresConnection(const std::string& conninfo, const std::string& user,
                                                   const std::string& password, Error& error) {
  // Before dbname: defaults that the connection string may change. After it: what dbgate decides.
  std::vector<const char*> keys = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                   "application_name", "dbname"};
  std::vector<const char*> values = {"10", "30", "10", "3", "dbgate", conninfo.c_str()};
  if (!user.empty()) {
    keys.push_back("user");
    values.push_back(user.c_str());
  }
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back("client_encoding");
  values.push_back("GBK");
  // libpq finds the end of the arrays by a null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // The final 1 makes libpq expand a connection string given as dbname. For a repeated keyword the
  // later entry wins, which is why the order of the arrays matters.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) {
    error.code = kOraOutOfMemory;
    error.text = OraText(error.code, "out of process memory");
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    // Copied before PQfinish, which frees the connection's message buffer.
    const std::string message = TrimEnd(PQerrorMessage(conn));
    PQfinish(conn);
    // A failed connect leaves no result to read a SQLSTATE from, so the text decides. A missing
    // role counts as a denied logon; a missing database does not contain "role" with its quote and
    // gives kOraNoListener.
    const bool denied = Contains(message, "authentication failed") || Contains(message, "no password supplied") ||
                        (Contains(message, "role \"") && Contains(message, "does not exist"));
    error.code = denied ? kOraLogonDenied : kOraNoListener;
    error.text = OraText(error.code, denied ? "invalid username/password; logon denied (" + message + ")"
                                            : "cannot connect to the PostgreSQL server: " + message);
    return nullptr;
  }
  auto connection = std::make_unique<PostgresConnection>(conn);
  // On failure the unique_ptr closes the connection.
  if (connection->Prepare(error) != 0) return nullptr;
  return connection;
}

}  // namespace dbgate
