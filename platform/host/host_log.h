// HostLog: the host's log service "cloud.dlog". It keeps the latest lines (level, text as given,
// context value, thread, time) for tests to read and hands each line to an optional sink.
// Any thread may write; reading is thread-safe too. (No <chrono> here: GBK-compiled tests include
// this header, and <chrono> does not compile with -fexec-charset=GBK.)
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/host_interfaces/log_service.h"
#include "port/mutex.h"

namespace hostkit {

struct LogLine {
  int level = 0;
  std::string text;  // bytes as the writer gave them (GBK from the plug-in)
  bool utf8 = false;  // a line of the host's own, already UTF-8
  int context = 0;
  std::thread::id thread;
  long tid = 0;  // the kernel's thread id, as log readers know it
  long long unix_ms = 0;  // wall-clock time of the line, milliseconds since 1970
};

class HostLog final : public ILogService {
 public:
  using Sink = std::function<void(const LogLine&)>;

  HostLog() = default;
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;
  ~HostLog() override = default;

  int QueryInterface(const char* name, IKnown** out) override;
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  ILogMessage* NewMessage() override;
  int Write(int flags, int level, ILogMessage* message) override;

  // Records a line of the host's own (UTF-8 or ASCII text) as if written through the service.
  void Record(int level, std::string text);

  // Called for every line, under no lock of ours; must not throw (exceptions are swallowed).
  void SetSink(Sink sink);
  // How many of the latest lines are kept (default 100000; 0 keeps none).
  void SetCapacity(std::size_t lines);

  std::vector<LogLine> lines() const;
  // True when a kept line contains `fragment` (bytes compared as they are: pass GBK for GBK).
  bool Contains(std::string_view fragment) const;
  // Number of kept lines at `level` containing `fragment`.
  int Count(int level, std::string_view fragment) const;
  void Clear();

 private:
  void Keep(int level, std::string text, int context, bool utf8);

  mutable port::Mutex mutex_;
  std::deque<LogLine> lines_ ARBI_GUARDED_BY(mutex_);
  std::size_t capacity_ ARBI_GUARDED_BY(mutex_) = 100000;
  port::Mutex sink_mutex_;
  Sink sink_ ARBI_GUARDED_BY(sink_mutex_);
};

inline const char* LevelName(int level) {
  switch (level) {
    case 0: return "DEBUG";
    case 1: return "INFO";
    case 2: return "WARN";
    case 3: return "ERROR";
    default: return "ALERT";
  }
}

// One line for a person: "2026-12-22 18:30:01.123 INFO  [tid] text" with the text in UTF-8.
std::string FormatLogLine(const LogLine& line);

// `text` with every control character (below 0x20, and 0x7f) written as \n, \r, \t or \xNN, so
// that a value taken from a request can never end a log line or forge a new one.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace hostkit
