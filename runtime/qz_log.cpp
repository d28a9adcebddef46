/*
 * Turns printf-style calls from any thread into messages of the host's log service. A qzWrite
 * function packs its arguments for WriteGuarded, which catches what WriteV throws; WriteV
 * refreshes the threshold, finds the service, drops lines that are too low and leaves formatting
 * and sending to FormatAndSend. Threshold, reload tick and service link are atomics, so a line
 * normally takes no lock here; the mutexes serialise reloads, look-ups, reads of the settings and
 * appends to the last-resort file.
 */
#include "runtime/qz_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/host_services.h"
#include "port/clock.h"
#include "port/console_text.h"
#include "port/env.h"

namespace {

constexpr std::size_t kStackLineBytes = 2048;

int FormatAndSend(ILogService* service, ILogMessage* message, int level, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

}  // namespace

CQZLog::CQZLog(std::string config_path, TickSource tick)
    : config_path_(std::move(config_path)), tick_(tick != nullptr ? tick : &port::TickCountMs) {
  level_.store(ReadLogLevel(config_path_, 3), std::memory_order_relaxed);
  ReadPerfConfig(config_path_, &perf_);
  ReadTestPath(config_path_, &test_path_);
  // Construction counts as a reload: the file is not read again for 10 s.
  last_reload_.store(tick_(), std::memory_order_relaxed);
}

CQZLog::~CQZLog() { delete link_.load(); }

CQZLog* CQZLog::Instance() {
  // Never deleted, so a thread that still logs while the process exits finds a valid object; the
  // language makes the static's first initialisation thread-safe.
  static CQZLog* instance = new CQZLog(ConfigFilePath(), &port::TickCountMs);
  return instance;
}

std::unique_ptr<CQZLog> CQZLog::CreateForTest(std::string config_path, TickSource tick) {
  return std::unique_ptr<CQZLog>(new CQZLog(std::move(config_path), tick));
}

PerfConfig CQZLog::Performance() const {
  port::MutexLock lock(settings_mutex_);
  return perf_;
}

std::string CQZLog::TestPath() const {
  port::MutexLock lock(settings_mutex_);
  return test_path_;
}

std::string CQZLog::ErrorFilePath() { return port::GetEnvOr("ARBI_ERROR_LOG", "AsArError.log"); }

void CQZLog::ReloadIfDue() {
  if (level_pinned_.load(std::memory_order_relaxed)) return;
  // Unsigned subtraction stays right when the tick wraps: with the last reload at 0xFFFFFFFF and
  // now at 9999 the difference is 10000, so the reload is due.
  if (tick_() - last_reload_.load(std::memory_order_relaxed) < kReloadIntervalMs) return;
  if (!reload_mutex_.TryLock()) return;  // another thread is reloading
  port::MutexLock lock(reload_mutex_, std::adopt_lock);
  const uint32_t now = tick_();
  // Another thread may have finished a reload between the check above and the lock.
  if (now - last_reload_.load(std::memory_order_relaxed) < kReloadIntervalMs) return;
  level_.store(ReadLogLevel(config_path_, level_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  last_reload_.store(now, std::memory_order_relaxed);
}

ILogService* CQZLog::Service() {
  IKnown* known = ProcessHostServices().root;
  if (known == nullptr) return nullptr;
  const HostLink* link = link_.load(std::memory_order_acquire);
  if (link != nullptr && link->known == known) return link->service;
  port::MutexLock lock(link_mutex_);
  link = link_.load(std::memory_order_acquire);
  if (link != nullptr && link->known == known) return link->service;
  auto* service = QueryAs<ILogService>(known, kLogServiceName);
  // A failed look-up is not remembered, so the next line asks the host again.
  if (service == nullptr) return nullptr;
  // The replaced link stays allocated because another thread may still be reading it without the
  // lock; the release store lets a reader that sees the pointer see both fields.
  link_.store(new HostLink{known, service}, std::memory_order_release);
  return service;
}

bool CQZLog::Enabled(int level) {
  ReloadIfDue();
  return level >= kUnconditional || level >= level_.load(std::memory_order_relaxed);
}

int CQZLog::WriteV(int level, const char* format, va_list args) {
  ReloadIfDue();
  ILogService* service = Service();
  if (service == nullptr) return -1;
  // Tested after the look-up, so a missing service answers -1 even for a line the threshold would
  // drop.
  if (level < kUnconditional && level < level_.load(std::memory_order_relaxed)) return 0;

  ILogMessage* message = service->NewMessage();
  if (message == nullptr) return -1;
  int rc;
  try {
    rc = FormatAndSend(service, message, level, format, args);
  } catch (...) {
    message->Release();
    throw;
  }
  message->Release();
  return rc;
}

namespace {

// Each call formats into its own buffer, so lines of different threads cannot mix.
int FormatAndSend(ILogService* service, ILogMessage* message, int level, const char* format, va_list args) {
  char stack_line[kStackLineBytes];
  std::unique_ptr<char[]> heap_line;
  const char* text = stack_line;
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
  va_copy(again, args);
  // The count leaves out the terminator: 2047 characters still fit the stack buffer, 2048 go to
  // the heap.
  int needed = std::vsnprintf(stack_line, sizeof stack_line, format, args);
  if (needed < 0) {
    stack_line[0] = '\0';
  } else if (static_cast<std::size_t>(needed) >= sizeof stack_line) {
    // Capped at 0x180000 bytes, which leaves 1572863 characters of a longer line.
    std::size_t size = std::min(static_cast<std::size_t>(needed) + 1, CQZLog::kMaxLineBytes);
    try {
      heap_line.reset(new char[size]);
    } catch (...) {
      va_end(again);
      throw;
    }
    std::vsnprintf(heap_line.get(), size, format, again);
    text = heap_line.get();
  }
  va_end(again);
  message->SetText(text);

  IProcessContext* context = ProcessHostServices().process_context;
  if (context == nullptr) return -1;
  message->SetContextValue(context->GetIdentifier());
  service->Write(0, level, message);
  return 0;
}

}  // namespace

void CQZLog::AppendErrorFile() {
  static port::Mutex file_mutex;  // one append at a time
  try {
    port::MutexLock lock(file_mutex);
    std::FILE* file = std::fopen(ErrorFilePath().c_str(), "a");
    if (file == nullptr) return;
    std::tm t = port::LocalTimeNow();
    std::fprintf(file, "0%04d-%02d-%02d %02d:%02d:%02d   %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec, "写日志异常！");
    std::fclose(file);
  } catch (...) {
    port::WriteConsoleLine(stderr, "[CQZLog::WriteFile]出现严重异常！");
  }
}

namespace {

int WriteLiteral(CQZLog* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
int WriteLiteral(CQZLog* log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = log->WriteV(level, format, args);
  va_end(args);
  return rc;
}

}  // namespace

int CQZLog::WriteGuarded(int level, const char* caller, const char* format, va_list args) {
  try {
    return WriteV(level, format, args);
  } catch (...) {
  }
  try {
    // Level 4 passes any threshold. When this report gets through, its 0 is the answer although
    // the caller's own line is lost.
    return WriteLiteral(this, kUnconditional, "%s发生错误！", caller);
  } catch (...) {
  }
  AppendErrorFile();
  return -1;
}

// The stringised name becomes the caller tag, so a failure in qzWriteWarn is reported as
// [qzWriteWarn].
#define ARBI_DEFINE_WRITER(name, lvl)                               \
  int name(CQZLog* log, const char* format, ...) {                  \
    if (log == nullptr) return -1;                                  \
    va_list args;                                                   \
    va_start(args, format);                                         \
    int rc = log->WriteGuarded(lvl, "[" #name "]", format, args);   \
    va_end(args);                                                   \
    return rc;                                                      \
  }
ARBI_DEFINE_WRITER(qzWriteDebug, CQZLog::kDebug)
ARBI_DEFINE_WRITER(qzWriteInfo, CQZLog::kInfo)
ARBI_DEFINE_WRITER(qzWriteWarn, CQZLog::kWarn)
ARBI_DEFINE_WRITER(qzWriteError, CQZLog::kError)
ARBI_DEFINE_WRITER(qzWriteUnconditional, CQZLog::kUnconditional)
#undef ARBI_DEFINE_WRITER
