// Minimal writer until the full one lands: fixed threshold 3, writes through "cloud.dlog".
#include "runtime/qz_log.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "plugin/bindings.h"

CQZLog::CQZLog() = default;

CQZLog* CQZLog::Instance() {
  static CQZLog* instance = new CQZLog();
  return instance;
}

bool CQZLog::Enabled(int level) { return level >= level_.load(std::memory_order_relaxed); }

int CQZLog::WriteV(int level, const char* format, va_list args) {
  if (g_lpKnown == nullptr) return -1;
  auto* service = QueryAs<ILogService>(g_lpKnown, kLogServiceName);
  if (service == nullptr) return -1;
  if (!Enabled(level)) return 0;
  ILogMessage* message = service->NewMessage();
  if (message == nullptr) return -1;
  std::vector<char> buffer(4096);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  message->SetText(buffer.data());
  if (g_lpProcessContext == nullptr) {
    message->Release();
    return -1;
  }
  message->SetContextValue(g_lpProcessContext->GetIdentifier());
  service->Write(0, level, message);
  message->Release();
  return 0;
}

#define ARBI_DEFINE_WRITER(name, lvl)                          \
  int name(CQZLog* log, const char* format, ...) {             \
    if (log == nullptr || !log->Enabled(lvl)) return 0;        \
    va_list args;                                              \
    va_start(args, format);                                    \
    int rc = log->WriteV(lvl, format, args);                   \
    va_end(args);                                              \
    return rc;                                                 \
  }
ARBI_DEFINE_WRITER(qzWriteDebug, 0)
ARBI_DEFINE_WRITER(qzWriteInfo, 1)
ARBI_DEFINE_WRITER(qzWriteWarn, 2)
ARBI_DEFINE_WRITER(qzWriteError, 3)
