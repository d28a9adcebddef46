/*
 * Serves a dbgate context through the ODBC driver manager, taking and giving GBK text while the
 * wide driver calls use UTF-16. A connect identifier is first rebuilt into a connection string
 * carrying the caller's login; OdbcConnection then connects with it and keeps it for later
 * reconnects. Statements are adapted to the database's dialect and run on a fresh handle, and a
 * fetch passes its columns and rows to a ResultSink. Autocommit is off, so one flag, set by
 * changes and cleared by commit or rollback, decides whether a fetch may roll back after itself.
 * Driver diagnostics are turned into negated Oracle error numbers.
 */
#include "platform/dbgate/backend_odbc.h"

#include <iconv.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dbgate/backend_postgresql.h"
#include "platform/dbgate/sql_dialect.h"

namespace dbgate {
namespace {

// Converter output is copied byte for byte into SQLWCHAR arrays, which only works while one unit
// takes two bytes.
static_assert(sizeof(SQLWCHAR) == 2, "the wide ODBC calls are taken as UTF-16");

// Codes this backend needs beyond those in backend.h. This one stands for a failed connect that is
// neither a refused login nor an unknown data source.
constexpr int kOraNoListener = -12541;
constexpr int kOraNameUsed = -955;
constexpr int kOraCancelled = -1013;
constexpr int kOraSerialize = -8177;
constexpr int kOraConnectTimeout = -12170;
// The fallback when no closer number exists: a diagnostic without SQLSTATE, or a text that GBK
// cannot hold.
constexpr int kOraUserDefined = -20000;
constexpr const char* kPrefix = "odbc:";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  // A text shorter than the prefix never matches, because the comparison stops at its terminating
  // zero.
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string Trim(const std::string& text) {
  // The casts to unsigned char in the loops below matter: GBK bytes above 0x7f would be negative
  // as plain char, which isspace must not be given.
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One "key=value" of a connection string; `raw` is the pair as written (value braces included).
struct Attribute {
  // Upper case and trimmed, so it can be compared directly with names such as "UID".
  std::string key;
  // Kept unparsed so that the pair can be written back without quoting its value again.
  std::string raw;
};

// Splits at ';' outside {braced} values ("}}" inside braces is a literal brace).
std::vector<Attribute> ParseConnectionString(const std::string& text) {
  std::vector<Attribute> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
    if (i < text.size() && text[i] == '=') {
      // Blanks after '=' are passed over before looking for '{', so a braced value is still
      // recognised in "PWD= {a;b}".
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
      if (i < text.size() && text[i] == '{') {
        // Walks to the closing brace, so a ';' on the way does not end the pair. In
        // "PWD={a;}}b};X=1" the doubled brace is stepped over, the single one after b closes the
        // value, and the next pair starts at X.
        for (++i; i < text.size(); ++i) {
          if (text[i] != '}') continue;
          if (i + 1 < text.size() && text[i + 1] == '}') {
            ++i;
            continue;
          }
          ++i;
          break;
        }
      }
      while (i < text.size() && text[i] != ';') ++i;
    }
    const std::string raw = Trim(text.substr(start, i - start));
    // Empty pieces, as between two semicolons, are dropped. A piece without '=' is kept with its
    // whole text as the key, since find then returns npos.
    if (!raw.empty()) out.push_back({Upper(Trim(raw.substr(0, raw.find('=')))), raw});
    if (i < text.size()) ++i;  // the ';'
  }
  return out;
}

// A value as written in a connection string: in braces when ';', '{', '}' or blanks at either end would
// otherwise change how it is read (some drivers keep braces as part of a plain value, so only then).
std::string Braced(const std::string& value) {
  // An empty value also gets braces, giving "{}". An '=' inside the value needs none, because only
  // the first '=' of a pair separates key from value.
  const bool plain = value.find_first_of(";{}") == std::string::npos && value == Trim(value) && !value.empty();
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    // A closing brace is doubled so that it does not end the value: "a}b" is written "{a}}b}",
    // which ParseConnectionString reads as one value.
    if (c == '}') out += '}';
  }
  return out + "}";
}

// Expects `key` in upper case, as ParseConnectionString delivers it. `password` selects which of
// the two groups of names is tested.
bool IsLoginKey(const std::string& key, bool password) {
  return password ? key == "PWD" || key == "PASSWORD" : key == "UID" || key == "USER" || key == "USERNAME";
}

// Converts between GBK and UTF-16LE with one iconv descriptor per direction.
class Converter {
 public:
  // A failed iconv_open is not reported here; the descriptor stays -1 and each Run then returns
  // false.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // False when the input holds a byte sequence the target cannot take.
  bool Run(const char* in, size_t in_size, std::string& out) {
    out.clear();
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    // Puts the descriptor back into its initial state, so that a conversion which stopped halfway
    // cannot affect the next one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    char buffer[4096];
    while (in_size > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      // Advances `src` and lowers `in_size` by what was consumed, so the next turn continues where
      // this one stopped.
      const size_t rc = iconv(cd_, &src, &in_size, &dst, &room);
      out.append(buffer, dst - buffer);
      // E2BIG only means that the 4096-byte buffer is full, and the loop goes on with the rest.
      // Other errors end the run, including an input that breaks off inside a character; `out`
      // then holds the part converted so far.
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Frees an ODBC handle when it goes out of scope.
struct Handle {
  // Needed again by SQLFreeHandle, which must be told the kind of handle it frees.
  SQLSMALLINT type;
  SQLHANDLE handle = SQL_NULL_HANDLE;
  explicit Handle(SQLSMALLINT t) : type(t) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // A statement handle must be gone before its connection is freed; the statement handles here
    // are locals of the methods, so they end first.
    if (handle != SQL_NULL_HANDLE) SQLFreeHandle(type, handle);
  }
};

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// One driver diagnostic, ready to be put into an error text: the password has already been masked
// in `message` by Diagnose.
struct Diagnostic {
  std::string sqlstate;
  int native = 0;
  std::string message;  // GBK, without the driver's "[vendor][driver]" tags
};

// "[unixODBC][Driver]ERROR: relation ... ;\nError while executing" -> "relation ...".
std::string CleanMessage(std::string message) {
  // Removes leading bracketed tags one at a time. A '[' without a matching ']' ends the loop, so
  // the remaining text is kept.
  while (!message.empty() && message[0] == '[') {
    const size_t close = message.find(']');
    if (close == std::string::npos) break;
    message.erase(0, close + 1);
  }
  // Only the first line is kept; this has to come before the trailing ';' is removed, because that
  // ';' may stand just before the line break.
  const size_t eol = message.find('\n');
  if (eol != std::string::npos) message.resize(eol);
  message = Trim(message);
  while (!message.empty() && message.back() == ';') message.pop_back();
  for (const char* tag : {"ERROR:", "FATAL:"}) {
    if (message.compare(0, std::strlen(tag), tag) == 0) message = Trim(message.substr(std::strlen(tag)));
  }
  return message;
}

// Decides two things: whether SQL is rewritten for PostgreSQL, and whether native error numbers
// can be taken as Oracle's own.
enum class Dbms { kOracle, kPostgres, kOther };

// One connection with its login, created empty and usable once Open has returned 0. It has no lock
// of its own, and its converters and flags are shared by all methods, so calls must not overlap.
// Errors leave through `error` and the same code as return value.
class OdbcConnection : public Connection {
 public:
  OdbcConnection() : to_wide_("UTF-16LE", "GBK"), to_gbk_("GBK", "UTF-16LE") {}
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;
  ~OdbcConnection() override {
    if (connected_) {
      // The open transaction has to end first, because SQLDisconnect refuses while one is active.
      // Both calls run before the member handles are freed.
      SQLEndTran(SQL_HANDLE_DBC, dbc_.handle, SQL_ROLLBACK);
      SQLDisconnect(dbc_.handle);
    }
    connection_string_.assign(connection_string_.size(), '\0');
  }

  // 0, or an error code with a text that never holds the password.
  int Open(const std::string& connection_string, const std::string& password, Error& error);

  int Query(const std::string& sql, int max_rows, ResultSink& sink, Error& error) override;
  int Execute(const std::string& sql, int* rows_changed, Error& error) override;
  int ExecuteBatch(const std::string& sql, Error& error) override;
  int Commit(Error& error) override { return End(SQL_COMMIT, error); }
  int Rollback(Error& error) override { return End(SQL_ROLLBACK, error); }
  int Reset(Error& error) override;

 private:
  // `again` changes only the wording of the error, "cannot reconnect" instead of "cannot connect".
  int Connect(Error& error, bool again);
  // The first diagnostic record of `handle`.
  Diagnostic Diagnose(SQLSMALLINT type, SQLHANDLE handle);
  // Sets `error` from the diagnostics of `handle`; a dead connection is -3113 whatever the driver said.
  int Fail(SQLSMALLINT type, SQLHANDLE handle, Error& error);
  // Returns the code it stores, so that a caller can set the error and leave in one statement.
  int Fail(int code, const std::string& message, Error& error) {
    error.code = code;
    error.text = OraText(code, message);
    return code;
  }
  bool Dead();
  std::string Dialect(const std::string& sql) const;
  // Runs one statement on a fresh statement handle kept in `stmt`.
  int Run(const std::string& sql, Handle& stmt, Error& error);
  // For statements whose result is not looked at; the statement handle is freed on return.
  int RunPlain(const std::string& sql, Error& error) {
    Handle stmt(SQL_HANDLE_STMT);
    return Run(sql, stmt, error);
  }
  int End(SQLSMALLINT completion, Error& error);
  int ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, Cell& cell, Error& error);
  int ReadLong(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, Cell& cell, Error& error);

  // Must stay declared before dbc_: members are destroyed in reverse order, and an environment can
  // be freed only after its connections.
  Handle env_{SQL_HANDLE_ENV};
  Handle dbc_{SQL_HANDLE_DBC};
  // True from a successful SQLDriverConnectW until Reset or destruction, even when the server has
  // dropped the line meanwhile; Dead asks the driver about that.
  bool connected_ = false;
  bool in_transaction_ = false;  // executeSql or batchExecuteSql ran since the last commit or rollback
  Dbms dbms_ = Dbms::kOther;
  std::string connection_string_;  // holds the password: wiped at destruction, never written anywhere
  std::string password_;           // only to keep it out of error texts
  Converter to_wide_;
  Converter to_gbk_;
};

std::string Scrub(std::string text, const std::string& secret) {
  // An empty secret would be found at each position, so the text is returned unchanged.
  if (secret.empty()) return text;
  // The search resumes after the four asterisks just written. With the secret "*", "a*b" becomes
  // "a****b" and the search goes on at b instead of finding its own mask again.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4)) {
    text.replace(at, secret.size(), "****");
  }
  return text;
}

Diagnostic OdbcConnection::Diagnose(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic out;
  SQLWCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLWCHAR message[1024] = {0};
  SQLSMALLINT length = 0;
  // Record 1 only. The buffer size counts characters here, not bytes.
  if (!Ok(SQLGetDiagRecW(type, handle, 1, state, &native, message, sizeof message / sizeof message[0], &length))) {
    out.message = "no diagnostic from the driver";
    return out;
  }
  for (int i = 0; i < 5 && state[i] != 0; ++i) out.sqlstate += static_cast<char>(state[i] & 0x7f);
  out.native = native;
  size_t chars = length < 0 ? 0 : static_cast<size_t>(length);
  // When the message was cut, `length` reports its full size, so it is limited to the 1023
  // characters the buffer can hold besides the terminator.
  chars = std::min(chars, sizeof message / sizeof message[0] - 1);
  std::string text;
  if (!to_gbk_.Run(reinterpret_cast<const char*>(message), chars * 2, text)) text = "(message not in GBK)";
  out.message = Scrub(CleanMessage(text), password_);
  return out;
}

bool OdbcConnection::Dead() {
  SQLUINTEGER dead = SQL_CD_FALSE;
  // A driver that cannot answer this attribute counts as alive, so the error code it led to is
  // kept.
  return Ok(SQLGetConnectAttr(dbc_.handle, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
}

int OdbcConnection::Fail(SQLSMALLINT type, SQLHANDLE handle, Error& error) {
  // The diagnostics must be read before Dead is called: a further ODBC call on the same handle
  // replaces them.
  const Diagnostic d = Diagnose(type, handle);
  int code = OracleCodeForOdbcDiagnostic(d.sqlstate, d.native, dbms_ == Dbms::kOracle);
  if (code != kOraEndOfFile && Dead()) code = kOraEndOfFile;
  error.code = code;
  // A text that already begins with "ORA-" is used as it stands, which avoids a second prefix.
  if (d.message.compare(0, 4, "ORA-") == 0) {
    error.text = d.message;
  } else {
    error.text = OraText(code, d.message + (d.sqlstate.empty() ? "" : " (SQLSTATE " + d.sqlstate + ")"));
  }
  return code;
}

int OdbcConnection::Open(const std::string& connection_string, const std::string& password, Error& error) {
  connection_string_ = connection_string;
  password_ = password;
  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it.
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_.handle)) ||
      !Ok(SQLSetEnvAttr(env_.handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    return Fail(kOraOutOfMemory, "cannot start the ODBC driver manager", error);
  }
  return Connect(error, false);
}

int OdbcConnection::Connect(Error& error, bool again) {
  // On a reconnect the handle still exists and is used again; only the first call allocates it.
  if (dbc_.handle == SQL_NULL_HANDLE && !Ok(SQLAllocHandle(SQL_HANDLE_DBC, env_.handle, &dbc_.handle))) {
    return Fail(kOraOutOfMemory, "cannot allocate an ODBC connection", error);
  }
  // Ten seconds for the login. It must be set before connecting to have an effect, and its result
  // is not checked, so a driver without it still connects.
  SQLSetConnectAttr(dbc_.handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  std::string wide;
  if (!to_wide_.Run(connection_string_.data(), connection_string_.size(), wide)) {
    return Fail(kOraUnresolvedIdentifier, "the connect identifier is not a GBK text", error);
  }
  // One unit more than the text, left at zero, because SQL_NTS makes the driver look for a
  // terminator. "DSN=x" converts to 10 bytes and gets 6 units.
  std::vector<SQLWCHAR> in(wide.size() / 2 + 1, 0);
  std::memcpy(in.data(), wide.data(), wide.size());
  // The converted string holds the password, so it is overwritten as soon as it has been copied;
  // `in` follows after the call.
  wide.assign(wide.size(), '\0');
  SQLWCHAR out[1024];
  SQLSMALLINT out_length = 0;
  const SQLRETURN rc = SQLDriverConnectW(dbc_.handle, nullptr, in.data(), SQL_NTS, out, sizeof out / sizeof out[0],
                                         &out_length, SQL_DRIVER_NOPROMPT);
  std::fill(in.begin(), in.end(), 0);
  std::fill(std::begin(out), std::end(out), 0);  // the completed string names the password too
  if (!Ok(rc)) {
    const Diagnostic d = Diagnose(SQL_HANDLE_DBC, dbc_.handle);
    // Drivers do not agree on the SQLSTATE of a refused login, so Oracle's native 1017 and
    // PostgreSQL's message texts are recognised as well. An unknown role also counts as a refused
    // login.
    const bool denied = d.sqlstate == "28000" || d.native == 1017 ||
                        d.message.find("authentication failed") != std::string::npos ||
                        d.message.find("no password supplied") != std::string::npos ||
                        (d.message.find("role \"") != std::string::npos &&
                         d.message.find("does not exist") != std::string::npos);
    if (denied) return Fail(kOraLogonDenied, "invalid username/password; logon denied (" + d.message + ")", error);
    // IM002 is an unknown data source and IM003 a driver that could not be loaded: in both cases
    // the identifier leads nowhere, and no server was contacted.
    if (d.sqlstate == "IM002" || d.sqlstate == "IM003") {
      return Fail(kOraUnresolvedIdentifier, "TNS:could not resolve the connect identifier specified (" + d.message +
                                                ")", error);
    }
    return Fail(kOraNoListener, std::string(again ? "cannot reconnect" : "cannot connect") + " through ODBC: " +
                                    d.message + (d.sqlstate.empty() ? "" : " (SQLSTATE " + d.sqlstate + ")"),
                error);
  }
  // Set before the remaining setup, so that a failure to turn autocommit off still leaves the
  // destructor a connection to close.
  connected_ = true;
  in_transaction_ = false;
  // Autocommit off: a fetch is rolled back after it has been read, executeSql's work waits for commit.
  if (!Ok(SQLSetConnectAttr(dbc_.handle, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    return Fail(SQL_HANDLE_DBC, dbc_.handle, error);
  }
  SQLWCHAR name[128] = {0};
  SQLSMALLINT name_length = 0;
  dbms_ = Dbms::kOther;
  // The length of this call is in bytes, unlike that of SQLDescribeColW, hence plain `sizeof
  // name`. If the name cannot be read the database stays kOther and its SQL is passed unchanged.
  if (Ok(SQLGetInfoW(dbc_.handle, SQL_DBMS_NAME, name, sizeof name, &name_length))) {
    std::string text;
    for (int i = 0; i < 127 && name[i] != 0; ++i) text += static_cast<char>(name[i] & 0x7f);
    if (StartsWithNoCase(text, "Oracle")) dbms_ = Dbms::kOracle;
    if (StartsWithNoCase(text, "PostgreSQL")) dbms_ = Dbms::kPostgres;
  }
  return 0;
}

int OdbcConnection::Reset(Error& error) {
  if (connected_) {
    // Uncommitted work is given up here, since a connection cannot be closed with a transaction
    // open. The results are ignored because the line may already be dead.
    SQLEndTran(SQL_HANDLE_DBC, dbc_.handle, SQL_ROLLBACK);
    SQLDisconnect(dbc_.handle);
    connected_ = false;
  }
  // If this fails, connected_ stays false and later statements answer -3113 until a Reset
  // succeeds.
  return Connect(error, true);
}

std::string OdbcConnection::Dialect(const std::string& sql) const {
  // PostgreSQL alone gets rewritten SQL; Oracle and other databases receive the caller's text.
  return dbms_ == Dbms::kPostgres ? RewriteNvlAsCoalesce(TranslateOracleSql(sql)) : sql;
}

int OdbcConnection::Run(const std::string& sql, Handle& stmt, Error& error) {
  // `stmt` must still be empty when it comes in, because the allocation below overwrites its
  // handle without freeing an earlier one.
  if (!connected_) return Fail(kOraEndOfFile, "end-of-file on communication channel (not connected)", error);
  std::string wide;
  if (!to_wide_.Run(sql.data(), sql.size(), wide)) return Fail(kOraInvalidCharacter, "invalid character (not GBK)", error);
  std::vector<SQLWCHAR> text(wide.size() / 2 + 1, 0);
  std::memcpy(text.data(), wide.data(), wide.size());
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.handle, &stmt.handle))) return Fail(SQL_HANDLE_DBC, dbc_.handle, error);
  // The length leaves out the terminating unit that was added to the vector.
  const SQLRETURN rc = SQLExecDirectW(stmt.handle, text.data(), static_cast<SQLINTEGER>(text.size() - 1));
  if (rc == SQL_NO_DATA || Ok(rc)) return 0;  // NO_DATA: a change that touched no row
  return Fail(SQL_HANDLE_STMT, stmt.handle, error);
}

int OdbcConnection::End(SQLSMALLINT completion, Error& error) {
  // Without changes pending there is nothing to end, so commit and rollback succeed without asking
  // the server, even when disconnected.
  if (!in_transaction_) return 0;
  // Cleared before the outcome is known, so the next fetch rolls back after itself again even if
  // this call fails.
  in_transaction_ = false;
  if (!connected_) return Fail(kOraEndOfFile, "end-of-file on communication channel (not connected)", error);
  return Ok(SQLEndTran(SQL_HANDLE_DBC, dbc_.handle, completion)) ? 0 : Fail(SQL_HANDLE_DBC, dbc_.handle, error);
}

int FieldTypeOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: return kFieldInteger;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL: return kFieldNumber;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return kFieldBlob;
    // Dates, times and types not listed above are delivered as text in the driver's own
    // formatting.
    default: return kFieldText;
  }
}

int WidthOf(SQLSMALLINT type, SQLULEN size) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_NUMERIC: case SQL_DECIMAL:
      // A declared size of 40 gives width 40; from 1000000 upwards the size is treated as
      // unbounded and reported as 0. The limit also keeps the cast to int in range.
      return size < 1000000 ? static_cast<int>(size) : 0;
    default: return 0;  // long and unbounded types
  }
}

int OdbcConnection::ReadLong(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, Cell& cell, Error& error) {
  const bool wide = c_type == SQL_C_WCHAR;
  // The driver ends each wide piece with a zero unit inside the buffer, while binary pieces have
  // none. A wide piece therefore brings at most 8190 bytes, a binary one 8192.
  const size_t terminator = wide ? sizeof(SQLWCHAR) : 0;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, c_type, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) return Fail(SQL_HANDLE_STMT, stmt, error);
    if (indicator == SQL_NULL_DATA) {
      cell.kind = CellKind::kNull;
      return 0;
    }
    // The indicator gives the bytes left before this call, or SQL_NO_TOTAL. A wide value of 20000
    // bytes reports 20000, 11810 and 3620, so the pieces taken are 8190, 8190 and 3620.
    const bool more = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > sizeof buffer - terminator;
    const size_t got = more ? sizeof buffer - terminator : static_cast<size_t>(indicator);
    bytes.append(buffer, got - got % (wide ? 2 : 1));
    // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means the value was cut and more can
    // be fetched.
    if (rc == SQL_SUCCESS) break;
  }
  cell.kind = CellKind::kText;
  if (!wide) {
    cell.text = std::move(bytes);
    return 0;
  }
  // Converted only once the value is complete, so a surrogate pair split between two pieces is
  // still read as one character.
  if (!to_gbk_.Run(bytes.data(), bytes.size(), cell.text)) {
    return Fail(kOraUserDefined, "a text holds a character that has no equivalent in GBK", error);
  }
  return 0;
}

int OdbcConnection::ReadCell(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, Cell& cell, Error& error) {
  SQLLEN indicator = 0;
  // In the integer and number cases a failed SQLGetData breaks out of the switch to the shared
  // Fail at the end; the long types report their own errors.
  switch (FieldTypeOf(type)) {
    case kFieldInteger: {
      SQLBIGINT value = 0;
      if (!Ok(SQLGetData(stmt, column, SQL_C_SBIGINT, &value, sizeof value, &indicator))) break;
      cell.kind = indicator == SQL_NULL_DATA ? CellKind::kNull : CellKind::kInteger;
      cell.integer = value;
      return 0;
    }
    case kFieldNumber:
      // Exact decimals are fetched as text, because a double would round values with more than
      // about 15 digits.
      if (type == SQL_NUMERIC || type == SQL_DECIMAL) {
        char text[128];
        if (!Ok(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator))) break;
        cell.kind = indicator == SQL_NULL_DATA ? CellKind::kNull : CellKind::kText;
        if (indicator != SQL_NULL_DATA) cell.text = TrimDecimal(text);
        return 0;
      } else {
        double value = 0;
        if (!Ok(SQLGetData(stmt, column, SQL_C_DOUBLE, &value, sizeof value, &indicator))) break;
        cell.kind = indicator == SQL_NULL_DATA ? CellKind::kNull : CellKind::kReal;
        cell.real = value;
        // Infinities and NaN are handed on as words, so a kReal cell holds a finite number.
        if (cell.kind == CellKind::kReal && !std::isfinite(value)) {
          cell.kind = CellKind::kText;
          cell.text = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        }
        return 0;
      }
    case kFieldBlob:
      return ReadLong(stmt, column, SQL_C_BINARY, cell, error);
    default:
      return ReadLong(stmt, column, SQL_C_WCHAR, cell, error);
  }
  return Fail(SQL_HANDLE_STMT, stmt, error);
}

int OdbcConnection::Query(const std::string& raw_sql, int max_rows, ResultSink& sink, Error& error) {
  std::string statement;
  // Refused before anything reaches the server. `statement` is the single statement without its
  // closing ';'.
  switch (CheckFetchStatement(raw_sql, &statement)) {
    case FetchCheck::kEmpty: return Fail(kOraInvalidStatement, "invalid SQL statement (empty)", error);
    case FetchCheck::kNotAQuery:
      return Fail(kOraInvalidStatement, "invalid SQL statement (a fetch runs queries only)", error);
    case FetchCheck::kSeveral: return Fail(kOraInvalidStatement, "invalid SQL statement (one statement only)", error);
    case FetchCheck::kQuery: break;
  }
  Handle stmt(SQL_HANDLE_STMT);
  int rc = Run(Dialect(statement), stmt, error);
  if (rc == 0) {
    SQLSMALLINT column_count = 0;
    if (!Ok(SQLNumResultCols(stmt.handle, &column_count))) {
      rc = Fail(SQL_HANDLE_STMT, stmt.handle, error);
    } else if (column_count == 0) {
      // Catches a statement that passed the check on its first word but yields no result set.
      rc = Fail(kOraInvalidStatement, "invalid SQL statement (a fetch runs queries only)", error);
    } else {
      std::vector<ColumnInfo> columns(column_count);
      std::vector<SQLSMALLINT> types(column_count);
      for (SQLUSMALLINT i = 0; rc == 0 && i < column_count; ++i) {
        SQLWCHAR name[256] = {0};
        SQLSMALLINT name_length = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // ODBC numbers columns from 1, the vectors from 0. The name buffer size is given in
        // characters.
        if (!Ok(SQLDescribeColW(stmt.handle, i + 1, name, sizeof name / sizeof name[0], &name_length, &types[i], &size,
                                &digits, &nullable))) {
          rc = Fail(SQL_HANDLE_STMT, stmt.handle, error);
          break;
        }
        // `name_length` is the full length even when the name was cut, so it is limited to the 255
        // characters stored.
        const size_t chars = std::min<size_t>(name_length < 0 ? 0 : name_length, sizeof name / sizeof name[0] - 1);
        if (!to_gbk_.Run(reinterpret_cast<const char*>(name), chars * 2, columns[i].name)) columns[i].name.clear();
        columns[i].name = Upper(columns[i].name);
        columns[i].field_type = FieldTypeOf(types[i]);
        columns[i].width = WidthOf(types[i], size);
      }
      if (rc == 0) {
        // Called before the first fetch, so an empty result still delivers its columns. An error
        // in a later row comes after the sink has already received data, so the return code
        // decides whether the result is complete.
        sink.Begin(columns);
        std::vector<Cell> cells(column_count);
        // The limit is tested before fetching: with max_rows 2, two rows are read and a third is
        // not requested.
        for (int row = 0; rc == 0 && (max_rows <= 0 || row < max_rows); ++row) {
          const SQLRETURN fetched = SQLFetch(stmt.handle);
          if (fetched == SQL_NO_DATA) break;
          if (!Ok(fetched)) {
            rc = Fail(SQL_HANDLE_STMT, stmt.handle, error);
            break;
          }
          for (SQLUSMALLINT i = 0; rc == 0 && i < column_count; ++i) {
            // Starts from a fresh cell, because ReadCell fills only the members of the kind it
            // finds and would leave the previous row's text behind a null.
            cells[i] = Cell{};
            rc = ReadCell(stmt.handle, i + 1, types[i], cells[i], error);
          }
          // A row in which a column failed is not passed on.
          if (rc == 0) sink.Row(cells);
        }
      }
    }
  }
  // Nothing a fetch did outlives it, unless executeSql has a transaction open that the caller ends.
  if (!in_transaction_ && connected_) SQLEndTran(SQL_HANDLE_DBC, dbc_.handle, SQL_ROLLBACK);
  return rc;
}

int OdbcConnection::Execute(const std::string& raw_sql, int* rows_changed, Error& error) {
  if (Trim(raw_sql).empty()) return Fail(kOraInvalidStatement, "invalid SQL statement (empty)", error);
  Handle stmt(SQL_HANDLE_STMT);
  in_transaction_ = true;  // a failed statement undoes itself only (statement-level rollback)
  if (int rc = Run(Dialect(raw_sql), stmt, error); rc != 0) return rc;
  // A driver may answer -1 for an unknown count; that and a failed call are both reported as 0
  // rows.
  if (rows_changed != nullptr) {
    SQLLEN count = 0;
    *rows_changed = Ok(SQLRowCount(stmt.handle, &count)) && count > 0 ? static_cast<int>(count) : 0;
  }
  return 0;
}

int OdbcConnection::ExecuteBatch(const std::string& raw_sql, Error& error) {
  // Rewritten as a whole first and split afterwards, so the statements run below are already in
  // the server's dialect.
  const std::vector<std::string> statements = SplitStatements(Dialect(raw_sql));
  // Remembers whether earlier work is pending. In that case only the batch may be undone, which
  // takes a savepoint; otherwise the whole transaction can be rolled back.
  const bool nested = in_transaction_;
  if (nested) {
    if (int rc = RunPlain("SAVEPOINT dbgate_batch", error); rc != 0) return rc;
  }
  // Must be set before the loop, since End does nothing while the flag is false and a failed batch
  // would then not be rolled back. After success it stays set, and the batch waits for commit.
  in_transaction_ = true;
  for (const std::string& statement : statements) {
    if (int rc = RunPlain(statement, error); rc != 0) {
      // The undo reports into a separate Error, so the caller sees why the statement failed and
      // not how the rollback went.
      Error ignored;
      if (nested) {
        RunPlain("ROLLBACK TO SAVEPOINT dbgate_batch", ignored);
      } else {
        End(SQL_ROLLBACK, ignored);
      }
      return rc;
    }
  }
  return 0;
}

// Skips blanks and comments from `i`; the index of the next code byte.
size_t SkipBlank(const std::string& sql, size_t i) {
  const size_t n = sql.size();
  while (i < n) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      const size_t eol = sql.find('\n', i);
      // An unterminated comment runs to the end of the text, and the same holds for the block form
      // below.
      i = eol == std::string::npos ? n : eol + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t close = sql.find("*/", i + 2);
      i = close == std::string::npos ? n : close + 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

bool IsOdbcConnectId(const std::string& connect_id) {
  if (StartsWithNoCase(connect_id, kPrefix)) return true;
  // Only the first key is examined. "DRIVER={...};SERVER=..." is recognised, while "host=...
  // dbname=..." has the key HOST and is left to the PostgreSQL test.
  const size_t eq = connect_id.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = Upper(Trim(connect_id.substr(0, eq)));
  return key == "DSN" || key == "DRIVER" || key == "FILEDSN";
}

std::string OdbcConnectionString(const std::string& connect_id, const std::string& user, const std::string& password) {
  std::string base = connect_id;
  if (StartsWithNoCase(base, kPrefix)) {
    base = Trim(base.substr(std::strlen(kPrefix)));
    // A bare name after the prefix is a data source name: "odbc:sales" becomes "DSN=sales".
    if (base.find('=') == std::string::npos) base = "DSN=" + Braced(base);
  }
  std::string out;
  for (const Attribute& a : ParseConnectionString(base)) {
    // A login attribute is dropped only when the caller supplies its replacement; with an empty
    // user, the UID in the identifier stays in force. For "odbc:sales;uid=x" style pairs the key
    // comparison works because keys were put in upper case.
    if ((!user.empty() && IsLoginKey(a.key, false)) || (!password.empty() && IsLoginKey(a.key, true))) continue;
    out += a.raw + ";";
  }
  // User "ann" and password "p;q" on data source sales end as "DSN=sales;UID=ann;PWD={p;q};".
  if (!user.empty()) out += "UID=" + Braced(user) + ";";
  if (!password.empty()) out += "PWD=" + Braced(password) + ";";
  return out;
}

std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connect_id, const std::string& user,
                                               const std::string& password, Error& error) {
  auto connection = std::make_unique<OdbcConnection>();
  std::string connection_string = OdbcConnectionString(connect_id, user, password);
  const int rc = connection->Open(connection_string, password, error);
  // This copy contains the password; the connection keeps its own for reconnecting.
  connection_string.assign(connection_string.size(), '\0');
  if (rc != 0) return nullptr;
  return connection;
}

int OracleCodeForOdbcDiagnostic(const std::string& sqlstate, int native_error, bool oracle) {
  // Oracle's native number is more exact than any SQLSTATE, so it goes first: native 942 becomes
  // -942 without consulting the table.
  if (oracle && native_error > 0) return -native_error;
  struct Mapping {
    const char* state;
    int code;
  };
  // The states of the ODBC standard; PostgreSQL's own (which its driver passes on) after them.
  static const Mapping kOdbc[] = {
      {"42S02", kOraTableMissing}, {"42S01", kOraNameUsed},       {"42S22", kOraInvalidIdentifier},
      {"42000", kOraInvalidStatement}, {"23000", kOraUniqueViolated}, {"28000", kOraLogonDenied},
      {"08001", kOraNoListener},   {"HYT00", kOraCancelled},      {"HYT01", kOraConnectTimeout},
      {"40001", kOraSerialize},    {"HY001", kOraOutOfMemory},    {"HY008", kOraCancelled},
  };
  for (const Mapping& m : kOdbc) {
    if (sqlstate == m.state) return m.code;
  }
  if (sqlstate.empty()) return kOraUserDefined;
  // States outside the table, such as PostgreSQL's own "42P01", are left to the mapping of the
  // PostgreSQL backend.
  return OracleCodeForSqlState(sqlstate);
}

std::vector<std::string> SplitStatements(const std::string& sql) {
  std::vector<std::string> out;
  std::string current;
  const size_t n = sql.size();
  size_t i = 0;
  auto flush = [&] {
    // Pieces made up of blanks and comments alone are dropped, so a trailing ';' or a closing
    // remark does not count as a statement.
    if (SkipBlank(current, 0) < current.size()) out.push_back(Trim(current));
    current.clear();
  };
  while (i < n) {
    const char c = sql[i];
    size_t end = i + 1;
    // Quoted text is copied in one step, so a ';' inside it does not split. A doubled quote, as in
    // 'it''s', reads as two adjacent strings and comes out unchanged.
    if (c == '\'' || c == '"') {
      const size_t close = sql.find(c, i + 1);
      end = close == std::string::npos ? n : close + 1;
    } else if (sql.compare(i, 2, "--") == 0) {
      const size_t eol = sql.find('\n', i);
      // The line break is left for the next turn, which copies it; without it the comment would
      // swallow the following line of the statement.
      end = eol == std::string::npos ? n : eol;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t close = sql.find("*/", i + 2);
      end = close == std::string::npos ? n : close + 2;
    } else if (c == ';') {
      flush();
      ++i;
      continue;
    }
    // Everything but the separators is copied, comments included: "a; 'b;c' -- d;" gives "a" and
    // "'b;c' -- d;".
    current.append(sql, i, end - i);
    i = end;
  }
  flush();
  return out;
}

FetchCheck CheckFetchStatement(const std::string& sql, std::string* query) {
  const std::vector<std::string> statements = SplitStatements(sql);
  if (statements.empty()) return FetchCheck::kEmpty;
  if (statements.size() > 1) return FetchCheck::kSeveral;
  const std::string& statement = statements.front();
  size_t i = SkipBlank(statement, 0);
  while (i < statement.size() && statement[i] == '(') i = SkipBlank(statement, i + 1);
  size_t end = i;
  while (end < statement.size() && std::isalpha(static_cast<unsigned char>(statement[end]))) ++end;
  const std::string word = Upper(statement.substr(i, end - i));
  if (word != "SELECT" && word != "WITH") return FetchCheck::kNotAQuery;
  // Written only for an accepted query; with the other answers the caller's string keeps its
  // value.
  if (query != nullptr) *query = statement;
  return FetchCheck::kQuery;
}

}  // namespace dbgate
