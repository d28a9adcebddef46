// CQZLog: the one log writer of the plug-in. Every line goes to the host's log service "cloud.dlog"
// at Debug (0), Info (1), Warn (2) or Error (3); lines below the configured threshold are dropped
// before any formatting. Any thread may log; lines of different threads never mix.
#pragma once

#include <atomic>
#include <cstdarg>

class CQZLog {
 public:
  // The process-wide writer, created on first use (thread-safe).
  static CQZLog* Instance();

  // True when a line of `level` would pass the threshold (cheap: no lock, no file access except
  // the reload at most every 10 s).
  bool Enabled(int level);

  // Formats and hands one line to the host. 0 written or dropped, -1 when the host path is missing.
  int WriteV(int level, const char* format, va_list args);

 private:
  CQZLog();
  std::atomic<int> level_{3};
};

int qzWriteDebug(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteInfo(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteWarn(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qzWriteError(CQZLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
