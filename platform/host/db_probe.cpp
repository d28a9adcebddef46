/*
 * Tests on a timer whether the configured database accepts a login and answers one query, and
 * keeps the outcome for other threads to copy. Run alternates CheckNow with a wait on wake_ until
 * Stop sets stopping_. CheckNow does its slow work under check_mutex_ alone and takes mutex_ just
 * to record the result, so state() does not wait for the database.
 */
#include "platform/host/db_probe.h"

#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "arbi/dbgate_api.h"
#include "platform/host/db_login.h"
#include "platform/host/gbk_text.h"
#include "port/env.h"
#include "port/library.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

int64_t NowMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// The limited login of `path`. False with `why` when there is no file or no <db><dbname> (then the
// database counts as not configured), or with `bad` set when the file or its password is unusable.
bool ReadLogin(const std::string& path, hostkit::DbLogin* login, std::string* why, bool* bad) {
  // ReadDbLogin answers kBad for a file it cannot read, so a missing one is caught here first and
  // does not count as a failed check.
  if (!std::ifstream(path, std::ios::binary)) {
    *why = "no " + path;
    return false;
  }
  const hostkit::DbLoginRead read = hostkit::ReadDbLogin(path, login, why);
  *bad = read == hostkit::DbLoginRead::kBad;
  return read == hostkit::DbLoginRead::kOk;
}

struct Dbgate {
  ConnectDbFn connect = nullptr;
  FetchSqlFn fetch = nullptr;
  DisConnectDbFn disconnect = nullptr;
  DeletePFn delete_text = nullptr;
};

// libdbgate.so where the plug-in finds it ($ARBI_LIB_DIR, else beside the plug-in): the same file,
// so the same library in this process. Null entries when it is missing.
Dbgate BindDbgate(const std::string& plugin_dir) {
  // Bound once, at the first call; the result, null entries included, then holds for the whole
  // process, whatever plugin_dir later calls pass.
  static const Dbgate bound = [&plugin_dir] {
    Dbgate d;
    const std::string beside = plugin_dir + "/libdbgate.so";
    const bool use_env = !port::GetEnvOr("ARBI_LIB_DIR", "").empty();
    void* library = use_env || plugin_dir.empty() ? port::LoadLibrary("dbgate.dll") : port::LoadLibrary(beside);
    if (library == nullptr) library = port::LoadLibrary("dbgate.dll");
    if (library == nullptr) return d;
    d.connect = reinterpret_cast<ConnectDbFn>(port::GetProcAddress(library, "connectDb"));
    d.fetch = reinterpret_cast<FetchSqlFn>(port::GetProcAddress(library, "fetchSql"));
    d.disconnect = reinterpret_cast<DisConnectDbFn>(port::GetProcAddress(library, "disConnectDb"));
    d.delete_text = reinterpret_cast<DeletePFn>(port::GetProcAddress(library, "deleteP"));
    return d;
  }();
  return bound;
}


}  // namespace

// The interval has a floor of 100 ms: 20 becomes 100, 5000 stays. With zero or less the deadline
// in Run would already be past and logins would follow each other without a pause.
DatabaseProbe::DatabaseProbe(std::string config_path, std::string plugin_dir, int interval_ms)
    : config_path_(std::move(config_path)),
      plugin_dir_(std::move(plugin_dir)),
      interval_ms_(interval_ms < 100 ? 100 : interval_ms) {}

DatabaseProbe::~DatabaseProbe() { Stop(); }

void DatabaseProbe::Start() {
  // A second Start is ignored; assigning to a std::thread that is still joinable would end the
  // process.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void DatabaseProbe::Stop() {
  {
    // Set under the mutex so that Run cannot miss it between its test and its wait. The lock is
    // released before the join, because Run needs it to finish.
    port::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void DatabaseProbe::Run() {
  while (true) {
    CheckNow();
    port::MutexLock lock(mutex_);
    // Fixed once before the loop, so an early wake-up does not lengthen the wait. The interval
    // counts from the end of a check, not from its start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
    while (!stopping_ && wake_.WaitUntil(mutex_, deadline)) {
    }
    if (stopping_) return;
  }
}

DatabaseState DatabaseProbe::state() const {
  port::MutexLock lock(mutex_);
  return state_;
}

void DatabaseProbe::CheckNow() {
  port::MutexLock one_at_a_time(check_mutex_);
  hostkit::DbLogin login;
  std::string why;
  bool bad = false;
  bool ok = false;
  // An unusable file still counts as configured and is reported as "down"; a missing file or
  // dbname gives "unknown".
  bool configured = ReadLogin(config_path_, &login, &why, &bad) || bad;
  if (configured && !bad) {
    const Dbgate dbgate = BindDbgate(plugin_dir_);
    if (dbgate.connect == nullptr || dbgate.fetch == nullptr || dbgate.disconnect == nullptr ||
        dbgate.delete_text == nullptr) {
      why = "libdbgate.so cannot be loaded";
      configured = false;
    } else {
      char error[1024] = {};
      const int context = dbgate.connect(login.dbname.c_str(), login.user.c_str(), login.password.c_str(), error,
                                         sizeof error);
      error[sizeof error - 1] = '\0';
      if (context < 0) {
        why = std::string("login failed: ") + error;
      } else {
        char* answer = nullptr;
        const int rc = dbgate.fetch(context, "select VerSion from v$instance", &answer);
        if (rc == 0) {
          ok = true;
        } else {
          why = "query failed (code " + std::to_string(rc) + "): " + (answer != nullptr ? answer : "");
        }
        // Released by the library that allocated it, after `why` has copied the text, and on
        // success as well as failure.
        if (answer != nullptr) dbgate.delete_text(answer);
        dbgate.disconnect(context);
      }
    }
  }
  hostkit::WipeSecret(&login.password);
  const int64_t now = NowMs();
  port::MutexLock lock(mutex_);
  ++state_.checks;
  // Success leaves last_error and last_error_ms as they were. For example, a good check, a failed
  // login and then a missing file give checks 3, errors 1 and state "unknown".
  if (ok) {
    state_.state = "up";
    state_.last_ok_ms = now;
    return;
  }
  if (!configured) {
    state_.state = "unknown";
    state_.last_error = hostkit::GbkToUtf8(why);
    return;
  }
  state_.state = "down";
  ++state_.errors;
  state_.last_error_ms = now;
  state_.last_error = hostkit::GbkToUtf8(why);
}

}  // namespace arbihost
