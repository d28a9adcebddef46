// The engine side of dbgate: one Connection per context, opened from a connect identifier.
// Backends report errors as negated Oracle error numbers with a text, so callers see one set of codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dbgate {

// Field type codes written to the result-set XML.
enum FieldType : int { kFieldUnknown = 0, kFieldInteger = 1, kFieldNumber = 2, kFieldText = 3, kFieldBlob = 4 };

enum class CellKind { kNull, kInteger, kReal, kText };

struct Cell {
  CellKind kind = CellKind::kNull;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;  // text and blob bytes as stored
};

struct ColumnInfo {
  std::string name;  // upper case
  int field_type = kFieldUnknown;
  int width = 0;
};

// Receives one result: Begin once (also for an empty result), then Row per row.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void Begin(const std::vector<ColumnInfo>& columns) = 0;
  virtual void Row(const std::vector<Cell>& cells) = 0;
};

struct Error {
  int code = 0;  // 0 none, else a negated Oracle error number
  std::string text;
};

// Oracle error numbers the backends use.
constexpr int kOraUniqueViolated = -1;
constexpr int kOraBusy = -54;
constexpr int kOraInvalidStatement = -900;
constexpr int kOraInvalidIdentifier = -904;
constexpr int kOraInvalidCharacter = -911;
constexpr int kOraTableMissing = -942;
constexpr int kOraNotLoggedOn = -1012;
constexpr int kOraLogonDenied = -1017;
constexpr int kOraNoPrivilege = -1031;
constexpr int kOraCannotInsertNull = -1400;
constexpr int kOraEndOfFile = -3113;
constexpr int kOraOutOfMemory = -4030;
constexpr int kOraUnresolvedIdentifier = -12154;
constexpr int kOraReadOnlyDatabase = -16000;

// "ORA-00942: " followed by `message`.
std::string OraText(int code, const std::string& message);

class Connection {
 public:
  virtual ~Connection() = default;
  // One read-only statement into `sink`, at most max_rows rows (<= 0: all). 0 or an error code.
  virtual int Query(const std::string& sql, int max_rows, ResultSink& sink, Error& error) = 0;
  // One statement inside the connection's transaction, opened on demand.
  virtual int Execute(const std::string& sql, int* rows_changed, Error& error) = 0;
  // Every statement of `sql` or none.
  virtual int ExecuteBatch(const std::string& sql, Error& error) = 0;
  virtual int Commit(Error& error) = 0;
  virtual int Rollback(Error& error) = 0;
  // Re-establishes the connection in place with the same login: 0 or an error code. kResetByReopening
  // (the default) asks the caller to open a new connection instead.
  static constexpr int kResetByReopening = 1;
  virtual int Reset(Error& error) {
    (void)error;
    return kResetByReopening;
  }
};

// Opens the backend that `connect_id` names and checks the login. nullptr with `error` set on failure.
std::unique_ptr<Connection> OpenConnection(const std::string& connect_id, const std::string& user,
                                           const std::string& password, Error& error);

}  // namespace dbgate
