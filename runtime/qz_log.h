// CQZLog: the one log writer of the plug-in. Every line goes to the host's log service "cloud.dlog"
// at Debug (0), Info (1), Warn (2) or Error (3); lines below the configured threshold are dropped
// before any formatting. Any thread may log; lines of different threads never mix.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "port/mutex.h"
#include "runtime/log_config.h"

struct ILogService;

class CQZLog {
 public:
  using TickSource = uint32_t (*)();

  static constexpr int kDebug = 0;
  static constexpr int kInfo = 1;
  static constexpr int kWarn = 2;
  static constexpr int kError = 3;
  static constexpr int kUnconditional = 4;  // the writer's own failure reports; never dropped
  static constexpr std::size_t kMaxLineBytes = 0x180000;  // a longer line is cut (terminator included)
  static constexpr uint32_t kReloadIntervalMs = 10000;

  // The process-wide writer, created on first use (thread-safe). Its threshold comes from
  // <cwd>/if-config.xml, re-read at most every 10 s.
  static CQZLog* Instance();

  // A writer of its own for tests: configuration at `config_path`, ticks from `tick`.
  static std::unique_ptr<CQZLog> CreateForTest(std::string config_path, TickSource tick);

  ~CQZLog();
  CQZLog(const CQZLog&) = delete;
  CQZLog& operator=(const CQZLog&) = delete;

  // True when a line of `level` would pass the threshold (reloads it first when 10 s are up).
  bool Enabled(int level);

  // Formats and hands one line to the host. 0 written or dropped; -1 when the host's log service,
  // a message or the process context is missing. May pass on an exception of the host's objects.
  int WriteV(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  // WriteV that never throws: a failure is reported at level 4 under `caller` ("[qzWriteWarn]"),
  // and a failing report ends as one line in the last-resort file.
  int WriteGuarded(int level, const char* caller, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

  int Level() const { return level_.load(std::memory_order_relaxed); }
  PerfConfig Performance() const;
  std::string TestPath() const;
  // Path of the last-resort file: $ARBI_ERROR_LOG, else AsArError.log in the working directory.
  static std::string ErrorFilePath();

  // Test hook: overrides the threshold, which the configuration's reloads then leave alone (a long
  // test would otherwise lose its Debug lines at the next reload).
  void SetLevelForTest(int level) {
    level_.store(level, std::memory_order_relaxed);
    level_pinned_.store(true, std::memory_order_relaxed);
  }

 private:
  CQZLog(std::string config_path, TickSource tick);

  void ReloadIfDue();
  ILogService* Service();
  void AppendErrorFile();

  // Constant after construction.
  const std::string config_path_;
  const TickSource tick_;

  std::atomic<int> level_{3};
  std::atomic<bool> level_pinned_{false};  // set by SetLevelForTest
  std::atomic<uint32_t> last_reload_{0};
  port::Mutex reload_mutex_;  // one reload at a time

  // The host's log service, looked up once per root interface; entries are never freed so that
  // readers need no lock.
  struct HostLink {
    const void* known;
    ILogService* service;
  };
  std::atomic<const HostLink*> link_{nullptr};
  port::Mutex link_mutex_;  // serialises look-ups

  mutable port::Mutex settings_mutex_;
  PerfConfig perf_ ARBI_GUARDED_BY(settings_mutex_);
  std::string test_path_ ARBI_GUARDED_BY(settings_mutex_);
};

// Level 0..3 writers and the level-4 writer; callers may ignore the result (see WriteV).
int qzWriteDebug(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteInfo(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteWarn(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteError(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteUnconditional(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
