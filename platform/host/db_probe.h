// DatabaseProbe: the host's own check of the trading database for /healthz and /metrics. Every
// interval it logs in as the limited user of if-config.xml (through the same libdbgate.so the plug-in
// uses), reads the server version and logs out, so that a database that went away shows even while no
// function queries it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "port/mutex.h"

namespace arbihost {

struct DatabaseState {
  std::string state = "unknown";  // "up", "down", or "unknown" (no database configured, not checked yet)
  int64_t last_ok_ms = 0;         // epoch ms of the last successful check; 0: none
  int64_t last_error_ms = 0;
  std::string last_error;         // UTF-8; never holds a password
  uint64_t checks = 0;
  uint64_t errors = 0;            // failed checks
};

class DatabaseProbe {
 public:
  // `config_path`: the if-config.xml read at every check (it may change while the host runs);
  // `plugin_dir`: where the plug-in finds libdbgate.so when $ARBI_LIB_DIR is unset.
  DatabaseProbe(std::string config_path, std::string plugin_dir, int interval_ms);
  ~DatabaseProbe();
  DatabaseProbe(const DatabaseProbe&) = delete;
  DatabaseProbe& operator=(const DatabaseProbe&) = delete;

  // Checks at once and then every interval on a thread of its own, until Stop (or destruction).
  void Start();
  void Stop();
  // One check on the calling thread.
  void CheckNow();
  DatabaseState state() const;

 private:
  void Run();

  const std::string config_path_;
  const std::string plugin_dir_;
  const int interval_ms_;
  mutable port::Mutex mutex_;
  port::CondVar wake_;
  DatabaseState state_ ARBI_GUARDED_BY(mutex_);
  bool stopping_ ARBI_GUARDED_BY(mutex_) = false;
  port::Mutex check_mutex_;  // one check at a time
  std::thread thread_;
};

}  // namespace arbihost
