/*
 * Takes log lines through two entries, the service's Write and the host's own Record, and joins
 * them in Keep, which stamps thread and time, calls the sink and then stores the line in a bounded
 * queue. Two mutexes split the state: sink_mutex_ covers the sink, mutex_ the queue and its
 * capacity. FormatLogLine turns a line into printable UTF-8 with its control characters escaped.
 */
#include "platform/host/host_log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host/gbk_text.h"
#include "port/mutex.h"

namespace hostkit {

namespace {

class LogMessage final : public ILogMessage {
 public:
  void SetText(const char* text) override { text_ = text != nullptr ? text : ""; }
  void SetContextValue(int value) override { context_ = value; }
  // Deletes at once, without a count, so the pointer is dead after the first Release. Write does
  // not release the message; that stays the caller's job.
  int Release() override {
    delete this;
    return 0;
  }
  const std::string& text() const { return text_; }
  int context() const { return context_; }

 private:
  ~LogMessage() override = default;
  std::string text_;
  int context_ = 0;
};

}  // namespace

int HostLog::QueryInterface(const char* name, IKnown** out) {
  if (out == nullptr) return -1;
  if (name != nullptr && std::strcmp(name, kLogServiceName) == 0) {
    *out = this;
    return 0;
  }
  *out = nullptr;
  return -1;
}

ILogMessage* HostLog::NewMessage() { return new (std::nothrow) LogMessage(); }

int HostLog::Write(int /*flags*/, int level, ILogMessage* message) {
  if (message == nullptr) return -1;
  // Every message comes from NewMessage above.
  auto* own = static_cast<LogMessage*>(message);
  Keep(level, own->text(), own->context(), false);
  return 0;
}

void HostLog::Record(int level, std::string text) { Keep(level, std::move(text), 0, true); }

void HostLog::Keep(int level, std::string text, int context, bool utf8) {
  LogLine line;
  line.utf8 = utf8;
  line.level = level;
  line.text = std::move(text);
  line.context = context;
  line.thread = std::this_thread::get_id();
  line.tid = static_cast<long>(gettid());
  line.unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  {
    // The sink runs under sink_mutex_ but not under mutex_: its calls come one at a time, and it
    // may read lines(), which does not yet hold this line. A sink that logs again would need
    // sink_mutex_ a second time.
    port::MutexLock lock(sink_mutex_);
    if (sink_) {
      try {
        sink_(line);
      } catch (...) {
      }
    }
  }
  port::MutexLock lock(mutex_);
  // With capacity 0 the line has still reached the sink; it is just not stored.
  if (capacity_ == 0) return;
  lines_.push_back(std::move(line));
  while (lines_.size() > capacity_) lines_.pop_front();
}

void HostLog::SetSink(Sink sink) {
  port::MutexLock lock(sink_mutex_);
  sink_ = std::move(sink);
}

void HostLog::SetCapacity(std::size_t lines) {
  port::MutexLock lock(mutex_);
  capacity_ = lines;
  while (lines_.size() > capacity_) lines_.pop_front();
}

std::vector<LogLine> HostLog::lines() const {
  port::MutexLock lock(mutex_);
  return std::vector<LogLine>(lines_.begin(), lines_.end());
}

bool HostLog::Contains(std::string_view fragment) const {
  port::MutexLock lock(mutex_);
  for (const LogLine& line : lines_) {
    // An empty fragment is found in every line, so it matches as soon as one line is kept.
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

int HostLog::Count(int level, std::string_view fragment) const {
  port::MutexLock lock(mutex_);
  int count = 0;
  for (const LogLine& line : lines_) {
    if (line.level == level && line.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

void HostLog::Clear() {
  port::MutexLock lock(mutex_);
  lines_.clear();
}

std::string FormatLogLine(const LogLine& line) {
  std::time_t seconds = static_cast<std::time_t>(line.unix_ms / 1000);
  long long millis = line.unix_ms % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  char head[128];
  std::snprintf(head, sizeof head, "%s %-5s [%ld] ", stamp, LevelName(line.level), line.tid);
  // Line ends at the tail are cut before escaping, or they would show as a literal \n; one in the
  // middle stays and is escaped.
  std::string text = line.utf8 ? line.text : GbkToUtf8(line.text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return head + EscapeControlCharacters(text);
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the test against
    // 0x20; the cast lets them through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      // Byte 0x1b becomes the four characters \x1b.
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace hostkit
