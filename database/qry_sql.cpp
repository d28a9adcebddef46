/*
 * Logs in to the database through a DbgateBinding and runs SQL texts on the contexts, the integer
 * handles that its logins return. Connect logs in as the configured user, uses Fetch itself to
 * read the server version and the stored credentials, then logs in again and hands that login to
 * the pool. Until StartPool sets pooled_, fetches take turns on context_ under mutex_; afterwards
 * each one leases a context of its own and returns it when done. pool_mutex_ guards only the
 * bookkeeping and is not held during logins or queries.
 */
#include "database/qry_sql.h"

#include <cstdlib>
#include <exception>

#include "arbi/password_cipher.h"
#include "database/qry_sql_client.h"
#include "database/query_result_table.h"
#include "runtime/qz_log.h"
#include "port/mutex.h"

namespace {

constexpr int kConnectErrorBytes = 1024;
constexpr int kRelinkErrorBytes = 256;

// Only these codes make FetchOn relink and retry; any other nonzero code goes back to the caller
// as -1 after the first attempt.
bool IsConnectionLost(int code) {
  return code == -28 || code == -1012 || code == -3113 || code == -3114 || code == -28500;
}

// Overwrites the characters before clearing, since clear() alone only resets the length and leaves
// the old bytes in the buffer.
void Wipe(std::string& secret) {
  secret.assign(secret.size(), '\0');
  secret.clear();
}

}  // namespace

std::string SqlInteger(long long value) { return std::to_string(value); }

// The static's initialiser runs once even when several threads arrive together. The client alias
// is made before the library is bound, so the file is already there when dbgate.dll loads. A
// failed binding still yields a session, whose Connect and Fetch then return -1.
CQrySQL* CQrySQL::Instance() {
  static CQrySQL* const instance = [] {
    Options options;
    options.log = CQZLog::Instance();
    qry_sql::AliasOracleClient(qry_sql::ReadOracleHome(options.log));
    options.binding = BindDbgateLibrary(options.log);
    if (options.binding == nullptr) qzWriteError(options.log, "InitImpProcs ERROR!");
    return new CQrySQL(std::move(options));
  }();
  return instance;
}

CQrySQL::CQrySQL(Options options)
    : binding_(std::move(options.binding)),
      probe_(options.probe ? std::move(options.probe) : VersionProbe(&qry_sql::RunSqlplusProbe)),
      config_path_(std::move(options.config_path)),
      log_(options.log != nullptr ? options.log : CQZLog::Instance()) {}

int CQrySQL::Connect() {
  try {
    return ConnectSteps();
  } catch (const std::exception& e) {
    qzWriteError(log_, "[CQrySQL::Connect]%s", e.what());
    return -1;
  }
}

// Stores the new context in context_, replacing the earlier one. A result of -1 ends the process
// here, which is why ConnectSteps checks nothing after calling this.
void CQrySQL::LoginOrExit(const std::string& user, const std::string& password) {
  CQZLog* log = log_;
  qzWriteDebug(log, "开始连接数据库!");
  char error[kConnectErrorBytes] = {};
  const int context = binding_->ConnectDb(config_.dbname.c_str(), user.c_str(), password.c_str(), error,
                                          kConnectErrorBytes);
  // The last byte is forced to zero so that %s stops inside the buffer even if the library filled
  // all of it.
  error[kConnectErrorBytes - 1] = '\0';
  context_.store(context);
  if (context == -1) {
    qzWriteError(log, "terrible Error %s 数据库连接失败进程退出!!!", error);
    std::exit(-1);
  }
  qzWriteDebug(log, "连接数据库成功，上下文索引%d", context);
}

int CQrySQL::ConnectSteps() {
  CQZLog* log = log_;
  if (context_.load() != -1) return 0;
  // The settings are kept once read, so a Connect that stopped at the missing binding does not
  // read the file again when repeated.
  if (!config_read_) {
    const std::string path = config_path_.empty() ? ConfigFilePath() : config_path_;
    if (ReadDbConfig(path, &config_, log) != 0) {
      qzWriteError(log, "[CQrySQL::Connect]读取数据库配置失败，配置文件:%s!", path.c_str());
      return -1;
    }
    config_read_ = true;
  }
  if (binding_ == nullptr) {
    qzWriteError(log, "[CQrySQL::Connect]dbgate.dll is not bound, no connection");
    return -1;
  }

  LoginOrExit(config_.username, config_.password);

  std::string answer;
  QueryResultTable table;
  // pooled_ is still false here, so this query and the credentials query below both run on the
  // configured user's login.
  if (Fetch("select VerSion from v$instance", &answer) != 0) {
    qzWriteError(log, "[CQrySQL::Connect]无法获取数据库服务器版本号%s!", answer.c_str());
    return -1;
  }
  const QueryValue* version = table.Load(answer) ? table.ValueAt(0) : nullptr;
  if (version == nullptr) {
    qzWriteError(log, "[CQrySQL::Connect]无法获取数据库服务器版本号%s!", "(no version row)");
    return -1;
  }
  const std::string server_version = qry_sql::ServerVersionFromColumn(version->text);
  qzWriteWarn(log, "[CQrySQL::Connect]数据库服务器的版本号为:%s", server_version.c_str());

  // The sqlplus probe and the comparison speak of the Oracle client: for another database they would
  // report a difference that means nothing. (The identifier itself is not logged: a PostgreSQL string
  // may hold a password.)
  const std::string kind = qry_sql::ConnectIdentifierKind(config_.dbname);
  if (kind != "oracle") {
    qzWriteInfo(log, "[CQrySQL::Connect]the Oracle client version check does not apply to a %s database", kind.c_str());
  } else {
    const std::string probe = probe_().substr(0, 255);
    const std::string client_version = qry_sql::ClientVersionFromProbe(probe);
    if (client_version.empty()) {
      qzWriteWarn(log, "[CQrySQL::Connect]无法获取数据库的客户端版本可能没装sqlplus或未以管理员权限启动套利服服务器 %s",
                  probe.c_str());
    } else {
      qzWriteWarn(log, "[CQrySQL::Connect]数据库的客户端版本为:%s", client_version.c_str());
    }
    // A difference is only logged and the connect goes on. An empty client version differs from
    // any non-empty server version, so a failed probe logs the mismatch error as well as its own
    // warning.
    if (qry_sql::TrimSpaces(server_version) == client_version) {
      qzWriteWarn(log, "[CQrySQL::Connect]数据库前后台版本一致");
    } else {
      qzWriteError(log, "[CQrySQL::Connect]重要：数据库前后台版本不一致，继续运行会产生风险");
    }
  }

  answer.clear();  // a failure without a library text must not report the version answer
  if (Fetch("select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5", &answer) != 0) {
    qzWriteError(log, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", answer.c_str());
    return -1;
  }
  if (!table.Load(answer) || !table.CursorValid()) {
    qzWriteError(log, "[CQrySQL::Connect]无法获取数据库大权限用户名和密码:%s!", "(no row of l_user_type 5)");
    return -1;
  }
  const std::string user = table.Text("vc_user_name");
  const std::string cipher_text = table.Text("vc_password");
  std::string password;
  if (password_cipher::Decipher(cipher_text, config_.encrypt_key, &password) != 0) {
    qzWriteError(log, "[CQrySQL::Connect]cannot decipher the password of the privileged user %s", user.c_str());
    return -1;
  }
  // The first login must be released before the second, because LoginOrExit overwrites context_
  // and the old index would be lost.
  Release();
  LoginOrExit(user, password);
  Wipe(password);
  StartPool(user, cipher_text);
  return 0;
}

// Puts the login just made into the pool as its first free entry and switches Fetch to leasing. A
// session count below 1 is raised to 1, so 0 gives a pool of one login.
void CQrySQL::StartPool(const std::string& user, const std::string& cipher_text) {
  port::MutexLock lock(pool_mutex_);
  pooled_ = true;
  free_.assign(1, context_.load());
  opened_ = 1;
  pool_limit_ = config_.sessions < 1 ? 1 : config_.sessions;
  pool_user_ = user;
  pool_cipher_ = cipher_text;
}

int CQrySQL::PoolSize() {
  port::MutexLock lock(pool_mutex_);
  return pooled_ ? opened_ : 0;
}

// Prefers a free login, the most recently returned first, then opens a new one while opened_ is
// below the limit, and otherwise waits. The loop starts over after each wait or refused login,
// because another thread may have taken the free entry meanwhile.
int CQrySQL::LeaseContext() {
  port::MutexLock lock(pool_mutex_);
  for (;;) {
    if (!free_.empty()) {
      const int context = free_.back();
      free_.pop_back();
      return context;
    }
    if (opened_ < pool_limit_) {
      // One more login, opened outside the lock; a refused one shrinks the pool to what it has.
      ++opened_;
      // opened_ was raised before unlocking to reserve the slot, so threads logging in at the same
      // time cannot pass the limit together. The guarded strings are copied while the lock is
      // still held.
      const std::string user = pool_user_;
      const std::string cipher_text = pool_cipher_;
      const std::string key = config_.encrypt_key;
      lock.Unlock();
      std::string password;
      int context = -1;
      char error[kConnectErrorBytes] = {};
      if (password_cipher::Decipher(cipher_text, key, &password) == 0) {
        context = binding_->ConnectDb(config_.dbname.c_str(), user.c_str(), password.c_str(), error,
                                      kConnectErrorBytes);
        error[kConnectErrorBytes - 1] = '\0';
      }
      Wipe(password);
      lock.Lock();
      if (context >= 0) {
        qzWriteDebug(log_, "连接数据库成功，上下文索引%d", context);
        return context;
      }
      // Gives the reserved slot back and stops further attempts. With a limit of 4 and two logins
      // open, the refused third takes opened_ from 3 to 2 and the limit to 2, and the log names
      // session 3. The first login stays counted, so the limit never drops below 1.
      pool_limit_ = --opened_;
      qzWriteError(log_, "[CQrySQL::Fetch]cannot open database session %d of the pool: %s",
                   opened_ + 1, error);
      continue;
    }
    while (free_.empty() && opened_ >= pool_limit_) pool_free_.Wait(pool_mutex_);
  }
}

// One returned login can serve one waiter, so a single notification is enough. It is sent after
// the lock is dropped, so the woken thread need not wait for this one to release it.
void CQrySQL::ReturnContext(int context) {
  {
    port::MutexLock lock(pool_mutex_);
    free_.push_back(context);
  }
  pool_free_.NotifyOne();
}

// Takes over a text allocated by the library and frees it exactly once, also when copying it
// throws. A null text leaves *answer untouched.
void CQrySQL::TakeText(char* text, std::string* answer) {
  if (text == nullptr) return;
  try {
    if (answer != nullptr) *answer = text;
  } catch (...) {
    binding_->DeleteP(text);
    throw;
  }
  binding_->DeleteP(text);
}

// Reconnects under the same context index, so the caller can repeat its query and the pool's
// entries stay as they are.
bool CQrySQL::Relink(int context) {
  CQZLog* log = log_;
  qzWriteDebug(log, "通讯错误，错误代码, 重新连接DB\n");
  char error[kRelinkErrorBytes] = {};
  if (binding_->ReLinkDb(context, error, kRelinkErrorBytes) == 0) {
    qzWriteDebug(log, "重新连接数据库已成功!");
    return true;
  }
  error[kRelinkErrorBytes - 1] = '\0';
  qzWriteDebug(log, " 重试后仍然无法连接到数据库,错误信息：%s，请检查数据库连接配置、网络连接或数据库状态", error);
  return false;
}

int CQrySQL::Fetch(const std::string& sql, std::string* answer) {
  try {
    if (binding_ == nullptr) {
      if (answer != nullptr) *answer = "dbgate.dll is not bound";
      return -1;
    }
    bool pooled;
    {
      port::MutexLock lock(pool_mutex_);
      pooled = pooled_;
    }
    if (!pooled) {
      port::MutexLock lock(mutex_);
      return FetchOn(context_.load(), sql, answer);
    }
    const int context = LeaseContext();
    // The destructor returns the login on every way out, including an exception from FetchOn; a
    // login that was not returned would be lost to the pool.
    struct Return {
      CQrySQL* self;
      int context;
      ~Return() { self->ReturnContext(context); }
    } give_back{this, context};
    return FetchOn(context, sql, answer);
  } catch (const std::exception& e) {
    qzWriteError(log_, "[CQrySQL::Fetch]%s", e.what());
    return -1;
  }
}

// A successful query without a text clears *answer, so the caller cannot mistake an older answer
// for this one. When the relink fails, the error text of the first attempt is what the caller
// gets.
int CQrySQL::FetchOn(int context, const std::string& sql, std::string* answer) {
  char* text = nullptr;
  int rc = binding_->FetchSql(context, sql.c_str(), &text);
  if (rc == 0) {
    if (answer != nullptr && text == nullptr) answer->clear();
    TakeText(text, answer);
    return 0;
  }
  if (!IsConnectionLost(rc) || !Relink(context)) {
    TakeText(text, answer);
    return -1;
  }
  // The first attempt's error text is freed here because the retry overwrites the pointer.
  if (text != nullptr) binding_->DeleteP(text);
  text = nullptr;
  rc = binding_->FetchSql(context, sql.c_str(), &text);
  if (rc == 0 && answer != nullptr && text == nullptr) answer->clear();
  TakeText(text, answer);
  return rc == 0 ? 0 : -1;
}

int CQrySQL::Release() {
  const int context = context_.load();
  if (context < 0 || binding_ == nullptr) return -1;
  const int rc = binding_->DisConnectDb(context);
  if (rc == 0) {
    qzWriteDebug(log_, "释放数据库连接上下文 %d成功！", context);
  } else {
    qzWriteDebug(log_, "释放数据库连接上下文 %d失败！", context);
  }
  return rc;
}
