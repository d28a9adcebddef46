/*
 * Loads dbgate.dll, looks up its functions by name and wraps them in a DbgateBinding that forwards
 * each call. BindDbgateLibrary does the loading under g_bind_mutex and keeps the resolved pointers
 * in g_entry, from which each binding gets its own copy. Query outcomes are also reported to
 * plugin_stats on the way through.
 */
#include "database/qry_sql_binding.h"

#include <string>

#include "arbi/dbgate_api.h"
#include "port/library.h"
#include "port/mutex.h"
#include "runtime/plugin_stats.h"
#include "runtime/qz_log.h"

namespace {

// LibraryBinding calls only five of these, yet Bind demands all of them, so a library lacking an
// unused one is still rejected.
struct DbgateEntryPoints {
  ConnectDbFn connect_db = nullptr;
  FetchSqlFn fetch_sql = nullptr;
  ExecuteSqlFn execute_sql = nullptr;
  DisConnectDbFn disconnect_db = nullptr;
  DeletePFn delete_p = nullptr;
  FetchSqlExFn fetch_sql_ex = nullptr;
  BatchExecuteSqlFn batch_execute_sql = nullptr;
  ExecuteSqlExFn execute_sql_ex = nullptr;
  CommitFn commit = nullptr;
  RollbackFn rollback = nullptr;
  ReLinkDbFn relink_db = nullptr;
  FetchSqlIZ6Fn fetch_sql_iz6 = nullptr;
  FetchSqlExIZ6Fn fetch_sql_ex_iz6 = nullptr;
};

// Holds copies of the function pointers but not the library handle, so destroying a binding does
// not unload the library under the others.
class LibraryBinding : public DbgateBinding {
 public:
  explicit LibraryBinding(const DbgateEntryPoints& entry) : entry_(entry) {}
  int ConnectDb(const char* id, const char* user, const char* password, char* err, int size) override {
    return entry_.connect_db(id, user, password, err, size);
  }
  int FetchSql(int context, const char* sql, char** result) override {
    const int rc = entry_.fetch_sql(context, sql, result);
    if (rc == 0) {
      plugin_stats::RecordQuery(true, nullptr);
    } else {
      // The error text is only copied here; it still belongs to the caller, who frees it with
      // DeleteP. Each call is recorded separately, so a query that is retried after a lost
      // connection counts as one failure and one further result.
      const std::string why = "code " + std::to_string(rc) + ": " + (result != nullptr && *result != nullptr ? *result : "");
      plugin_stats::RecordQuery(false, why.c_str());
    }
    return rc;
  }
  int DisConnectDb(int context) override { return entry_.disconnect_db(context); }
  void DeleteP(char* text) override { entry_.delete_p(text); }
  int ReLinkDb(int context, char* err, int size) override { return entry_.relink_db(context, err, size); }

 private:
  const DbgateEntryPoints entry_;
};

// The cast cannot check the signature: Fn must match what the library really exports under that
// name.
template <typename Fn>
bool Resolve(CQZLog* log, void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(port::GetProcAddress(library, name));
  if (fn != nullptr) return true;
  qzWriteError(log, "Get %s ERROR!", name);
  return false;
}

bool Bind(DbgateEntryPoints& entry, CQZLog* log) {
  void* library = port::LoadLibrary("dbgate.dll");
  if (library == nullptr) {
    qzWriteError(log, "Load dbgate.dll ERROR!");
    return false;
  }
  // The && chain stops at the first missing name, so one failed attempt logs a single "Get ...
  // ERROR!" line.
  const bool bound = Resolve(log, library, "connectDb", entry.connect_db) &&
                     Resolve(log, library, "fetchSql", entry.fetch_sql) &&
                     Resolve(log, library, "executeSql", entry.execute_sql) &&
                     Resolve(log, library, "disConnectDb", entry.disconnect_db) &&
                     Resolve(log, library, "deleteP", entry.delete_p) &&
                     Resolve(log, library, "fetchSqlEx", entry.fetch_sql_ex) &&
                     Resolve(log, library, "batchExecuteSql", entry.batch_execute_sql) &&
                     Resolve(log, library, "executeSqlEx", entry.execute_sql_ex) &&
                     Resolve(log, library, "commit", entry.commit) && Resolve(log, library, "rollback", entry.rollback) &&
                     Resolve(log, library, "reLinkDb", entry.relink_db) &&
                     Resolve(log, library, "fetchSqlIZ6", entry.fetch_sql_iz6) &&
                     Resolve(log, library, "fetchSqlExIZ6", entry.fetch_sql_ex_iz6);
  // Pointers resolved before the failure would dangle once the library is freed, so the whole
  // table is reset.
  if (!bound) {
    port::FreeLibrary(library);
    entry = DbgateEntryPoints{};
  }
  return bound;
}

}  // namespace

namespace {

// The process's one binding of the library: once loaded, later bindings succeed at once.
port::Mutex g_bind_mutex;
bool g_bound ARBI_GUARDED_BY(g_bind_mutex) = false;
DbgateEntryPoints g_entry ARBI_GUARDED_BY(g_bind_mutex);

}  // namespace

// Success is remembered for the life of the process, but failure is not: the next call tries to
// load the library again.
std::unique_ptr<DbgateBinding> BindDbgateLibrary(CQZLog* log) {
  port::MutexLock lock(g_bind_mutex);
  if (!g_bound) g_bound = Bind(g_entry, log);
  if (!g_bound) return nullptr;
  return std::make_unique<LibraryBinding>(g_entry);
}
