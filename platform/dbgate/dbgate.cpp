// The exported entry points of libdbgate.so. Contexts live in a table indexed by the context number; each
// has its own lock so that calls on one context run one at a time while other contexts go on.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/dbgate/backend.h"
#include "arbi/dbgate_api.h"
#include "platform/dbgate/pack_sink.h"
#include "platform/dbgate/result_xml.h"
#include "port/mutex.h"

// extern "C" keeps the names unmangled so that they can be looked up by plain name in the loaded
// library. C callers cannot handle C++ exceptions, so the entry points that can throw turn them
// into codes.
#define DBGATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace dbgate {
namespace {

// Outlives its connection: after a disconnect the entry stays in the table with a null connection,
// so its number is not given to another login.
struct Context {
  port::Mutex mutex;
  std::unique_ptr<Connection> connection ARBI_GUARDED_BY(mutex);  // null once disconnected
  std::string connect_id ARBI_GUARDED_BY(mutex);  // login kept for reLinkDb, cleared at disconnect
  std::string user ARBI_GUARDED_BY(mutex);
  std::string password ARBI_GUARDED_BY(mutex);
};

// Guards the table only, not the contexts in it. It is held for a lookup or an append, never
// during database work, so a slow statement does not hold up calls on other contexts.
port::Mutex g_table_mutex;
std::vector<std::shared_ptr<Context>>& Table() ARBI_REQUIRES(g_table_mutex) {
  static std::vector<std::shared_ptr<Context>> table;
  return table;
}

// Returns a shared_ptr by value, so the context stays valid after the lock is released even if an
// append moves the table's storage. Null for a negative or unknown number.
std::shared_ptr<Context> Find(int index) {
  port::MutexLock lock(g_table_mutex);
  if (index < 0 || static_cast<size_t>(index) >= Table().size()) return nullptr;
  return Table()[index];
}

// Uses malloc because the caller releases the text through deleteP, which calls free. Returns null
// when memory runs out.
char* Duplicate(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Cuts the text to fit and terminates it: with size 8, "ORA-01017" becomes "ORA-010" and a null
// byte. A null buffer or a size of 0 or less writes nothing.
void CopyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

int Report(const Error& error, char** text) {
  if (text != nullptr) *text = Duplicate(error.text);
  return error.code;
}

Error NotLoggedOn() { return {kOraNotLoggedOn, OraText(kOraNotLoggedOn, "not logged on")}; }
Error Closed() {
  return {kOraEndOfFile, OraText(kOraEndOfFile, "end-of-file on communication channel (connection closed)")};
}

// Runs `work` on the open connection of `index` under the context's lock, turning faults into codes.
template <typename Work>
int WithConnection(int index, char** error_text, Work work) {
  if (error_text != nullptr) *error_text = nullptr;
  try {
    // Declared before the lock so that it is destroyed after it; the mutex being released lives
    // inside the context.
    std::shared_ptr<Context> context = Find(index);
    if (context == nullptr) return Report(NotLoggedOn(), error_text);
    port::MutexLock lock(context->mutex);
    if (context->connection == nullptr) return Report(Closed(), error_text);
    Error error;
    const int rc = work(*context->connection, error);
    // The caller receives error.code, not rc, which only tells success from failure. `work` must
    // therefore fill `error` whenever it returns non-zero.
    return rc == 0 ? 0 : Report(error, error_text);
  } catch (const std::bad_alloc&) {
    return Report({kOraOutOfMemory, OraText(kOraOutOfMemory, "out of process memory")}, error_text);
  } catch (const std::exception& e) {
    return Report({kOraInvalidStatement, OraText(kOraInvalidStatement, e.what())}, error_text);
  } catch (...) {
    return Report({kOraInvalidStatement, OraText(kOraInvalidStatement, "internal error")}, error_text);
  }
}

int FetchXml(int index, const char* sql, int max_rows, char** result) {
  if (result == nullptr) return kOraInvalidStatement;
  if (sql == nullptr) sql = "";
  char* xml = nullptr;
  // The answer is built in a separate pointer because WithConnection uses `result` for the error
  // text. Only after a success does the XML take its place, so the caller has one text to free in
  // either case.
  const int rc = WithConnection(index, result, [&](Connection& connection, Error& error) {
    XmlResultWriter writer;
    const int code = connection.Query(sql, max_rows, writer, error);
    if (code != 0) return code;
    xml = Duplicate(writer.Finish());
    // Caught in WithConnection, which turns it into kOraOutOfMemory.
    if (xml == nullptr) throw std::bad_alloc();
    return 0;
  });
  if (rc == 0) *result = xml;
  return rc;
}

int FetchPack(int index, const char* sql, int max_rows, PackerInterface* packer, char** error_text) {
  // Refused before the context is looked up, so no statement runs without a receiver for its rows.
  if (packer == nullptr) {
    Error error{kOraInvalidStatement, OraText(kOraInvalidStatement, "no packer given")};
    return Report(error, error_text);
  }
  return WithConnection(index, error_text, [&](Connection& connection, Error& error) {
    PackResultWriter writer(packer);
    return connection.Query(sql != nullptr ? sql : "", max_rows, writer, error);
  });
}

}  // namespace
}  // namespace dbgate

using namespace dbgate;

// Returns the new context's number, or -1 with the reason in `err`. The context enters the table
// only once its connection is open, so a failed login uses up no number.
DBGATE_EXPORT int connectDb(const char* connect_id, const char* user, const char* password, char* err,
                            int err_size) {
  try {
    Error error;
    auto context = std::make_shared<Context>();
    {
      port::MutexLock context_lock(context->mutex);  // not shared yet; taken for the analysis
      context->connect_id = connect_id != nullptr ? connect_id : "";
      context->user = user != nullptr ? user : "";
      context->password = password != nullptr ? password : "";
      context->connection = OpenConnection(context->connect_id, context->user, context->password, error);
      if (context->connection == nullptr) {
        CopyOut(error.text, err, err_size);
        return -1;
      }
    }
    // The context's own lock is already released here, so the two locks are not held together.
    // Append and size are read under one lock: with three entries present, the new one gets number
    // 3.
    port::MutexLock lock(g_table_mutex);
    Table().push_back(std::move(context));
    return static_cast<int>(Table().size() - 1);
  } catch (...) {
    CopyOut(OraText(kOraOutOfMemory, "out of process memory"), err, err_size);
    return -1;
  }
}

DBGATE_EXPORT int fetchSql(int context, const char* sql, char** result) { return FetchXml(context, sql, 0, result); }

DBGATE_EXPORT int fetchSqlEx(int context, const char* sql, int max_rows, char** result) {
  return FetchXml(context, sql, max_rows, result);
}

DBGATE_EXPORT int executeSqlEx(int context, const char* sql, int* rows_changed, char** error_text) {
  return WithConnection(context, error_text, [&](Connection& connection, Error& error) {
    return connection.Execute(sql != nullptr ? sql : "", rows_changed, error);
  });
}

DBGATE_EXPORT int executeSql(int context, const char* sql, char** error_text) {
  return executeSqlEx(context, sql, nullptr, error_text);
}

DBGATE_EXPORT int batchExecuteSql(int context, const char* sql, char** error_text) {
  return WithConnection(context, error_text, [&](Connection& connection, Error& error) {
    return connection.ExecuteBatch(sql != nullptr ? sql : "", error);
  });
}

DBGATE_EXPORT int commit(int context) {
  return WithConnection(context, nullptr, [](Connection& connection, Error& error) { return connection.Commit(error); });
}

DBGATE_EXPORT int rollback(int context) {
  return WithConnection(context, nullptr,
                        [](Connection& connection, Error& error) { return connection.Rollback(error); });
}

DBGATE_EXPORT int disConnectDb(int context) {
  try {
    std::shared_ptr<Context> found = Find(context);
    if (found == nullptr) return kOraNotLoggedOn;
    port::MutexLock lock(found->mutex);
    if (found->connection == nullptr) return kOraNotLoggedOn;
    found->connection.reset();  // rolls back an open transaction
    found->password.assign(found->password.size(), '\0');
    found->password.clear();
    // The empty connect_id is what makes reLinkDb refuse this context from now on.
    found->connect_id.clear();
    found->user.clear();
    return 0;
  } catch (...) {
    return kOraNotLoggedOn;
  }
}

DBGATE_EXPORT int reLinkDb(int context, char* err, int err_size) {
  try {
    std::shared_ptr<Context> found = Find(context);
    if (found == nullptr) {
      CopyOut(NotLoggedOn().text, err, err_size);
      return kOraNotLoggedOn;
    }
    port::MutexLock lock(found->mutex);
    if (found->connect_id.empty()) {  // disconnected: the login is gone
      CopyOut(NotLoggedOn().text, err, err_size);
      return kOraNotLoggedOn;
    }
    Error error;
    // A connection that can renew itself keeps its object, whether or not the server answers. Only
    // kResetByReopening leads on to closing it and logging on again with the stored login.
    if (found->connection != nullptr) {
      const int rc = found->connection->Reset(error);
      if (rc == 0) return 0;
      if (rc != Connection::kResetByReopening) {  // kept: a later reLinkDb tries again
        CopyOut(error.text, err, err_size);
        return rc;
      }
    }
    // The old connection is closed before the new one is opened. If opening fails the pointer
    // stays null but the login is kept: calls through WithConnection then report end-of-file, and
    // the next reLinkDb goes straight to opening.
    found->connection.reset();
    found->connection = OpenConnection(found->connect_id, found->user, found->password, error);
    if (found->connection == nullptr) {
      CopyOut(error.text, err, err_size);
      // Falls back to end-of-file when no code was set, because 0 would tell the caller that the
      // relink succeeded.
      return error.code != 0 ? error.code : kOraEndOfFile;
    }
    return 0;
  } catch (...) {
    CopyOut(OraText(kOraOutOfMemory, "out of process memory"), err, err_size);
    return kOraOutOfMemory;
  }
}

// Releases the texts made by Duplicate; a null pointer is allowed, as free ignores it.
DBGATE_EXPORT void deleteP(char* text) { std::free(text); }

DBGATE_EXPORT int fetchSqlIZ6(int context, const char* sql, PackerInterface* packer, char** error_text) {
  return FetchPack(context, sql, 0, packer, error_text);
}

DBGATE_EXPORT int fetchSqlExIZ6(int context, const char* sql, int max_rows, PackerInterface* packer,
                                char** error_text) {
  return FetchPack(context, sql, max_rows, packer, error_text);
}
