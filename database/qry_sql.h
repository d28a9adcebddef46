// CQrySQL: the plug-in's one database session over dbgate.dll. Connect logs in twice: as the configured
// limited user (version check, privileged credentials from qzuserpassword), then as the privileged user
// that runs every later query. After that login the session is a pool of up to `sessions` (if-config.xml,
// default 4) privileged logins, opened as concurrent fetches need them; each login serves one fetch at a
// time, with one reconnect and retry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "port/mutex.h"
#include <string>
#include <vector>

#include "database/config_file.h"
#include "database/qry_sql_binding.h"

class CQZLog;

class CQrySQL {
 public:
  // Text printed by the local client's version probe ("sqlplus -v").
  using VersionProbe = std::function<std::string()>;

  struct Options {
    std::unique_ptr<DbgateBinding> binding;  // null: the library is not bound and connecting fails
    VersionProbe probe;                      // default: qry_sql::RunSqlplusProbe
    std::string config_path;                 // default: ConfigFilePath() at the first connect
    CQZLog* log = nullptr;                   // where the session writes; null: CQZLog::Instance()
  };

  // The process-wide session, created on first use (Oracle client alias, library binding). Thread-safe.
  static CQrySQL* Instance();

  // A session of its own (tests pass a binding double).
  explicit CQrySQL(Options options);
  CQrySQL(const CQrySQL&) = delete;
  CQrySQL& operator=(const CQrySQL&) = delete;

  // 0 when connected as the privileged user, or at once when already connected; -1 when the settings
  // cannot be read, the library is not bound, or the version or credentials query fails. A refused login
  // ends the process with exit code -1. Called at start-up on one thread.
  int Connect();

  // 0 and the result-set XML in *answer; -1 and the library's error text in *answer (left as it was when
  // the library gave none). A lost connection (-28, -1012, -3113, -3114, -28500) is re-linked once and the
  // query retried once. Any thread; fetches run side by side on the pool's logins (one at a time
  // before the privileged login). Waits for a free login when all are busy.
  int Fetch(const std::string& sql, std::string* answer);

  // Disconnects the context: the library's result, or -1 when not connected. The context is kept.
  int Release();

  int Context() const { return context_.load(); }
  // Logins of the pool opened so far (0 before the privileged login).
  int PoolSize();

  // True once Connect has read the `db` section of the configuration file. Same thread as Connect.
  bool ConfigurationRead() const { return config_read_; }

 private:
  int ConnectSteps();
  void LoginOrExit(const std::string& user, const std::string& password);
  bool Relink(int context);
  void TakeText(char* text, std::string* answer);
  int FetchOn(int context, const std::string& sql, std::string* answer);
  int LeaseContext();  // a free pool login, opening one when allowed; -1 when none can be had
  void ReturnContext(int context);
  void StartPool(const std::string& user, const std::string& cipher_text);

  // Constant after construction.
  const std::unique_ptr<DbgateBinding> binding_;
  const VersionProbe probe_;
  const std::string config_path_;
  CQZLog* const log_;

  port::Mutex mutex_;  // serialises Fetch, its reconnect and retry, before the pool exists
  std::atomic<int> context_{-1};
  bool config_read_ = false;  // written by Connect only
  DbConfig config_;

  port::Mutex pool_mutex_;
  port::CondVar pool_free_;
  bool pooled_ ARBI_GUARDED_BY(pool_mutex_) = false;  // the privileged login is done
  std::vector<int> free_ ARBI_GUARDED_BY(pool_mutex_);  // logins not in use
  int opened_ ARBI_GUARDED_BY(pool_mutex_) = 0;  // logins opened or being opened
  int pool_limit_ ARBI_GUARDED_BY(pool_mutex_) = 1;
  std::string pool_user_ ARBI_GUARDED_BY(pool_mutex_);
  std::string pool_cipher_ ARBI_GUARDED_BY(pool_mutex_);  // the stored cipher text, deciphered per login
};

// The decimal text of an integer, for pasting into SQL: callers paste only integers into SQL texts.
std::string SqlInteger(long long value);
