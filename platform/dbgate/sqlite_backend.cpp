/*
 * Runs SQL for a logged-in user on one SQLite connection and reports failures as Oracle numbers.
 * OpenSqliteConnection opens the file, sets up the handle and logs in; only then does the caller
 * get a connection. Query takes its statement from a small cache and streams rows into a sink,
 * while Execute and ExecuteBatch open a transaction when none is open and leave it for Commit or
 * Rollback. SQLite's own autocommit state is the sole record of whether a transaction is open.
 * After login, statements are compiled under the Authorize callback.
 */
#include "platform/dbgate/sqlite_backend.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <list>

#include "platform/dbgate/password_hash.h"
#include "platform/dbgate/sql_dialect.h"
#include "port/int_text.h"

namespace dbgate {
namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Compares without regard to ASCII case, as SQLite does for table names; a null name matches
// nothing.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

std::string Upper(const char* text) {
  std::string out = text != nullptr ? text : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Oracle's nvl(a, b): a unless it is NULL.
void Nvl(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_value(context, sqlite3_value_type(values[0]) != SQLITE_NULL ? values[0] : values[1]);
}

// Looks for parts of the declared type in a fixed order, INT first, much like SQLite's affinity
// rules: "VARCHAR2(20)" is text and "NUMBER(10,2)" a number. Null, which SQLite gives for
// expressions, and unmatched types such as "DATE" stay unknown, and Query may then use the first
// row's value.
int FieldTypeOfDeclared(const char* declared) {
  if (declared == nullptr) return kFieldUnknown;
  const std::string type = Upper(declared);
  if (Contains(type, "INT")) return kFieldInteger;
  if (Contains(type, "CHAR") || Contains(type, "CLOB") || Contains(type, "TEXT")) return kFieldText;
  if (Contains(type, "BLOB")) return kFieldBlob;
  if (Contains(type, "REAL") || Contains(type, "FLOA") || Contains(type, "DOUB") || Contains(type, "NUM") ||
      Contains(type, "DEC")) {
    return kFieldNumber;
  }
  return kFieldUnknown;
}

int FieldTypeOfValue(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return kFieldInteger;
    case SQLITE_FLOAT: return kFieldNumber;
    case SQLITE_TEXT: return kFieldText;
    case SQLITE_BLOB: return kFieldBlob;
    default: return kFieldUnknown;
  }
}

// Reads the length after the first bracket: for "VARCHAR2(20)" the parser gets "20)". A type
// without a bracket has width 0.
int WidthOfDeclared(const char* declared) {
  if (declared == nullptr) return 0;
  const char* open = std::strchr(declared, '(');
  return open != nullptr ? port::LeadingInt(open + 1) : 0;
}

// Finalizes a statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Finalizing null does nothing, so a statement that was never prepared, or whose handle was
  // given away, needs no special case.
  ~Statement() { sqlite3_finalize(handle); }
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  // Cached statements are finalized before the handle is closed. Autocommit being off means a
  // transaction is still open, and work that was not committed is rolled back.
  ~SqliteConnection() override {
    for (auto& [text, statement] : prepared_) sqlite3_finalize(statement);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  // Checks the login; on success installs the access rules of the user's role.
  bool Login(const std::string& user, const std::string& password, Error& error);

  int Query(const std::string& sql, int max_rows, ResultSink& sink, Error& error) override;
  int Execute(const std::string& sql, int* rows_changed, Error& error) override;
  int ExecuteBatch(const std::string& sql, Error& error) override;
  // With autocommit on there is no transaction to end. Run then gets null and returns 0, whereas
  // SQLite would report an error for a bare COMMIT or ROLLBACK.
  int Commit(Error& error) override { return Run(sqlite3_get_autocommit(db_) ? nullptr : "COMMIT", error); }
  int Rollback(Error& error) override { return Run(sqlite3_get_autocommit(db_) ? nullptr : "ROLLBACK", error); }

 private:
  static int Authorize(void* self, int action, const char* a, const char* b, const char* database,
                       const char* trigger);
  int Fail(int sqlite_code, Error& error);
  int Run(const char* sql, Error& error);
  // Prepares the single statement of `sql`; a second statement after it is refused.
  int PrepareOne(const std::string& sql, Statement& statement, Error& error);
  // Opens a transaction before the first change, as Oracle does implicitly; later changes join it
  // until Commit or Rollback.
  int BeginIfNeeded(Error& error) { return sqlite3_get_autocommit(db_) ? Run("BEGIN", error) : 0; }
  // The prepared query of `sql`, kept for the next call of the same text; null with `error` set.
  sqlite3_stmt* PreparedQuery(const std::string& sql, Error& error);
  void Forget(sqlite3_stmt* statement);

  sqlite3* db_;
  // Set once by Login and read by Authorize each time SQLite asks about an action.
  bool limited_ = false;
  // Queries prepared before, by their text, the latest used first. A monitor asks the same few
  // queries every cycle, and planning a join of six tables costs more than running it. Each is
  // reset after its call, so that none holds a read transaction between calls.
  static constexpr std::size_t kPreparedQueries = 32;
  std::list<std::pair<std::string, sqlite3_stmt*>> prepared_;
};

// Looks up the caller's text exactly as given, before translation, so a difference in spacing or
// case makes a separate entry. The cache owns the returned handle; callers reset it but must not
// finalize it.
sqlite3_stmt* SqliteConnection::PreparedQuery(const std::string& sql, Error& error) {
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
    if (it->first != sql) continue;
    // Moves the list node to the front without copying; `it` stays valid, so the handle can be
    // read from it afterwards.
    prepared_.splice(prepared_.begin(), prepared_, it);
    return it->second;
  }
  Statement statement;
  if (PrepareOne(sql, statement, error) != 0) return nullptr;
  // Refuses statements that would write to the database directly. `statement` still owns the
  // handle here and finalizes it on return.
  if (!sqlite3_stmt_readonly(statement.handle)) {
    error.code = kOraInvalidStatement;
    error.text = OraText(error.code, "invalid SQL statement (a fetch runs queries only)");
    return nullptr;
  }
  // With 32 entries kept, a 33rd text pushes out the one at the back, used longest ago. This
  // happens only after the new statement compiled and passed the check above, so a rejected text
  // evicts nothing.
  if (prepared_.size() >= kPreparedQueries) {
    sqlite3_finalize(prepared_.back().second);
    prepared_.pop_back();
  }
  prepared_.emplace_front(sql, statement.handle);
  // The cache owns the handle from here on; without this line the destructor would finalize the
  // statement that has just been stored.
  statement.handle = nullptr;
  return prepared_.front().second;
}

// Drops one statement from the cache by handle. The return right after the erase matters, because
// `it` is no longer valid.
void SqliteConnection::Forget(sqlite3_stmt* statement) {
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
    if (it->second != statement) continue;
    sqlite3_finalize(statement);
    prepared_.erase(it);
    return;
  }
}

// Must run before any other call on the connection, since sqlite3_errmsg describes the latest one.
// Returns the Oracle number so that callers can pass it straight on.
int SqliteConnection::Fail(int sqlite_code, Error& error) {
  const std::string message = sqlite3_errmsg(db_);
  error.code = OracleCodeFor(sqlite_code, message);
  error.text = OraText(error.code, message);
  return error.code;
}

int SqliteConnection::Run(const char* sql, Error& error) {
  if (sql == nullptr) return 0;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : Fail(rc, error);
}

// SQLite calls this while compiling a statement, once for each action it would take. A denial
// makes the compilation fail with SQLITE_AUTH, which OracleCodeFor turns into the
// missing-privilege number. The first switch finds the table concerned, the second applies the
// narrower rules of a limited login.
int SqliteConnection::Authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
  const bool limited = static_cast<SqliteConnection*>(self)->limited_;
  const char* table = nullptr;
  switch (action) {
    case SQLITE_READ: case SQLITE_INSERT: case SQLITE_UPDATE: case SQLITE_DELETE: case SQLITE_DROP_TABLE:
    case SQLITE_ANALYZE:
      table = a;
      break;
    // For these actions SQLite passes the table as the second name; the first is the database,
    // index or trigger.
    case SQLITE_ALTER_TABLE: case SQLITE_CREATE_INDEX: case SQLITE_DROP_INDEX: case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TRIGGER:
      table = b;
      break;
    case SQLITE_ATTACH: case SQLITE_DETACH:
      return SQLITE_DENY;  // a login reaches its own database only
    case SQLITE_PRAGMA:
      if (limited || SameName(a, "writable_schema")) return SQLITE_DENY;
      return SQLITE_OK;
    default:
      break;
  }
  // The login table is closed to both kinds of login, so this test comes before the early return
  // for full ones.
  if (table != nullptr && SameName(table, "dbgate_user")) return SQLITE_DENY;
  if (!limited) return SQLITE_OK;
  // A limited login works from a list of what is allowed: selecting, calling functions,
  // transactions and reading two tables. Anything not listed, including each kind of write, falls
  // to the default and is denied.
  switch (action) {
    case SQLITE_SELECT: case SQLITE_FUNCTION: case SQLITE_TRANSACTION: case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:
      return SameName(table, "v$instance") || SameName(table, "qzuserpassword") ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// Reads the user's row, verifies the password against it and, on success, sets the role and
// installs the authorizer. A missing login table is reported apart from a wrong name or password.
bool SqliteConnection::Login(const std::string& user, const std::string& password, Error& error) {
  Statement statement;
  const char* sql = "select vc_salt, l_iterations, vc_password_hash, c_user_role from dbgate_user where vc_user_name = ?1";
  if (sqlite3_prepare_v2(db_, sql, -1, &statement.handle, nullptr) != SQLITE_OK) {
    error.code = kOraLogonDenied;
    error.text = OraText(error.code, std::string("logon denied: the database has no login table dbgate_user (") +
                                         sqlite3_errmsg(db_) + ")");
    return false;
  }
  sqlite3_bind_text(statement.handle, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  PasswordRecord record;
  char role = 'P';
  const int rc = sqlite3_step(statement.handle);
  if (rc == SQLITE_ROW) {
    // Turns a NULL column into an empty string, which for the salt or hash makes verification
    // fail.
    auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(statement.handle, column);
      return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "");
    };
    record.salt_hex = text(0);
    record.iterations = sqlite3_column_int(statement.handle, 1);
    record.hash_hex = text(2);
    const std::string role_text = text(3);
    role = role_text.empty() ? 'P' : role_text[0];
  } else {
    // Same work and answer for an unknown user as for a wrong password.
    PasswordRecord dummy;
    // The derivation is done for its running time alone and its result is dropped. The empty
    // record set next can never verify.
    MakePasswordRecord(password, kDefaultIterations, dummy);
    record = PasswordRecord{};
  }
  if (rc != SQLITE_ROW || !VerifyPassword(password, record)) {
    error.code = kOraLogonDenied;
    error.text = OraText(error.code, "invalid username/password; logon denied");
    return false;
  }
  limited_ = (role == 'L');
  // Comes last because Authorize denies dbgate_user, the very table that the login query above
  // reads.
  sqlite3_set_authorizer(db_, &SqliteConnection::Authorize, this);
  return true;
}

// Translates and compiles one statement. Any handle made here belongs to `statement`, which
// finalizes it even when an error is returned.
int SqliteConnection::PrepareOne(const std::string& raw_sql, Statement& statement, Error& error) {
  const std::string sql = TranslateOracleSql(raw_sql);
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement.handle, &tail);
  if (rc != SQLITE_OK) return Fail(rc, error);
  // SQLite reports success with a null handle for text holding only white space or comments.
  if (statement.handle == nullptr) {
    error.code = kOraInvalidStatement;
    error.text = OraText(error.code, "invalid SQL statement (empty)");
    return error.code;
  }
  // Compiles whatever follows the first statement to see whether it holds anything. "select 1; "
  // passes because the rest yields no statement; "select 1; select 2" is refused, as is a rest
  // that does not compile.
  Statement next;
  const char* end = sql.c_str() + sql.size();
  if (tail != nullptr && tail < end) {
    const int tail_rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next.handle, nullptr);
    if (tail_rc != SQLITE_OK || next.handle != nullptr) {
      error.code = kOraInvalidCharacter;
      error.text = OraText(error.code, "invalid character (one statement per call)");
      return error.code;
    }
  }
  return 0;
}

// Takes the first step before calling the sink, so that the first row can supply types the
// declarations leave open. If that step fails the sink is never called; a later failure comes
// after Begin and possibly some rows.
int SqliteConnection::Query(const std::string& sql, int max_rows, ResultSink& sink, Error& error) {
  sqlite3_stmt* s = PreparedQuery(sql, error);
  if (s == nullptr) return error.code;
  // Reset however the call ends (rows left unread, a failing step, a sink that throws); a statement
  // whose step failed is prepared afresh next time.
  struct Reset {
    SqliteConnection& connection;
    sqlite3_stmt* statement;
    bool failed = false;
    ~Reset() {
      sqlite3_reset(statement);
      if (failed) connection.Forget(statement);
    }
  } reset{*this, s};
  const int column_count = sqlite3_column_count(s);
  // The same cells are refilled for each row, and members of an earlier kind keep their old
  // values. A sink must go by `kind` and copy whatever it wants to keep.
  std::vector<Cell> cells(column_count);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    reset.failed = true;
    // Fail builds the error before the Reset destructor runs, so it still sees the message of the
    // failed step.
    return Fail(rc, error);
  }

  std::vector<ColumnInfo> columns(column_count);
  for (int i = 0; i < column_count; ++i) {
    const char* declared = sqlite3_column_decltype(s, i);
    columns[i].name = Upper(sqlite3_column_name(s, i));
    columns[i].field_type = FieldTypeOfDeclared(declared);
    // For example, count(*) has no declared type and becomes an integer from the first row's
    // value. With no rows, or NULL in that row, it stays unknown.
    if (columns[i].field_type == kFieldUnknown && rc == SQLITE_ROW) {
      columns[i].field_type = FieldTypeOfValue(sqlite3_column_type(s, i));
    }
    columns[i].width = WidthOfDeclared(declared);
  }
  sink.Begin(columns);

  int rows = 0;
  // A limit of zero or less means all rows. With a limit of 2 the loop ends after the second row
  // even if the next step found a third, and that counts as success.
  while (rc == SQLITE_ROW && (max_rows <= 0 || rows < max_rows)) {
    for (int i = 0; i < column_count; ++i) {
      Cell& cell = cells[i];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: cell.kind = CellKind::kNull; break;
        case SQLITE_INTEGER:
          cell.kind = CellKind::kInteger;
          cell.integer = sqlite3_column_int64(s, i);
          break;
        case SQLITE_FLOAT:
          cell.kind = CellKind::kReal;
          cell.real = sqlite3_column_double(s, i);
          break;
        // Text and blobs are both copied by length, so zero bytes inside them survive. SQLite
        // returns a null pointer for an empty blob, which becomes an empty string.
        default: {
          cell.kind = CellKind::kText;
          const void* bytes = sqlite3_column_blob(s, i);
          const int size = sqlite3_column_bytes(s, i);
          cell.text.assign(bytes != nullptr ? static_cast<const char*>(bytes) : "", bytes != nullptr ? size : 0);
        }
      }
    }
    sink.Row(cells);
    ++rows;
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    reset.failed = true;
    return Fail(rc, error);
  }
  return 0;
}

// Compiles before opening a transaction, so a statement that does not compile leaves none behind.
// A failing step leaves the transaction open, and the caller decides whether to roll back.
int SqliteConnection::Execute(const std::string& sql, int* rows_changed, Error& error) {
  Statement statement;
  if (int rc = PrepareOne(sql, statement, error); rc != 0) return rc;
  if (int rc = BeginIfNeeded(error); rc != 0) return rc;
  // Steps to the end and discards any rows, since a statement such as an insert with RETURNING is
  // complete only at SQLITE_DONE.
  int rc = sqlite3_step(statement.handle);
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement.handle);
  if (rc != SQLITE_DONE) return Fail(rc, error);
  if (rows_changed != nullptr) *rows_changed = sqlite3_changes(db_);
  return 0;
}

// Runs several statements as one unit inside the current transaction. The savepoint lets a failure
// undo this batch while keeping changes made before it; success still needs a Commit.
int SqliteConnection::ExecuteBatch(const std::string& raw_sql, Error& error) {
  if (int rc = BeginIfNeeded(error); rc != 0) return rc;
  if (int rc = Run("SAVEPOINT dbgate_batch", error); rc != 0) return rc;
  const std::string sql = TranslateOracleSql(raw_sql);
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  int result = 0;
  while (next < end) {
    Statement statement;
    // Moves `next` past the compiled statement. Each one is compiled only after the one before has
    // run, so a later statement can use a table created earlier in the batch.
    int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &statement.handle, &next);
    if (rc != SQLITE_OK) {
      result = Fail(rc, error);
      break;
    }
    if (statement.handle == nullptr) break;  // only white space or comments remain
    do rc = sqlite3_step(statement.handle);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      result = Fail(rc, error);
      break;
    }
  }
  // Takes errors from the clean-up, so that `error` keeps the one that stopped the batch.
  Error ignored;
  if (result != 0) Run("ROLLBACK TO dbgate_batch", ignored);
  // Needed after a rollback too, because ROLLBACK TO undoes the changes but leaves the savepoint
  // itself in place.
  Run("RELEASE dbgate_batch", ignored);
  return result;
}

}  // namespace

int OracleCodeFor(int sqlite_code, const std::string& message) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_NOTNULL is 1299, and
  // 1299 & 0xff is 19, SQLITE_CONSTRAINT.
  switch (sqlite_code & 0xff) {
    case SQLITE_ERROR:
      // SQLite gives the same code for a missing table, a missing column and a syntax error, so
      // only the message text tells them apart.
      if (Contains(message, "no such table")) return kOraTableMissing;
      if (Contains(message, "no such column") || Contains(message, "no such function")) {
        return kOraInvalidIdentifier;
      }
      return kOraInvalidStatement;  // syntax errors and other statement faults
    case SQLITE_AUTH: case SQLITE_PERM: return kOraNoPrivilege;
    case SQLITE_BUSY: case SQLITE_LOCKED: return kOraBusy;
    case SQLITE_NOMEM: return kOraOutOfMemory;
    case SQLITE_READONLY: return kOraReadOnlyDatabase;
    case SQLITE_CONSTRAINT:
      // Compares the full code, and so depends on extended result codes being switched on when the
      // connection is opened. Other constraint failures share the unique-violation number.
      if (sqlite_code == SQLITE_CONSTRAINT_NOTNULL) return kOraCannotInsertNull;
      return kOraUniqueViolated;
    case SQLITE_IOERR: case SQLITE_CORRUPT: case SQLITE_CANTOPEN: case SQLITE_NOTADB: case SQLITE_MISUSE:
    case SQLITE_FULL:
      return kOraEndOfFile;
    default:
      return kOraInvalidStatement;
  }
}

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, const std::string& user,
                                                 const std::string& password, Error& error) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error. SQLITE_OPEN_NOMUTEX leaves out SQLite's
  // locking, so two threads must not use one connection at the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error.code = kOraUnresolvedIdentifier;
    error.text = OraText(error.code, "cannot open the database file \"" + path + "\" (" +
                                         (db != nullptr ? sqlite3_errmsg(db) : "out of memory") + ")");
    // A failed open can still yield a handle that has to be closed, and its message must be read
    // first.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for up to 5000 milliseconds before the busy error comes back.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_create_function(db, "nvl", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &Nvl, nullptr, nullptr);
  // The connection owns the handle from here, so a refused login closes the database on return.
  auto connection = std::make_unique<SqliteConnection>(db);
  if (!connection->Login(user, password, error)) return nullptr;
  return connection;
}

}  // namespace dbgate
