#include "runtime/hq_reader.h"

#include <atomic>

#include "runtime/host_services.h"
#include "port/library.h"
#include "port/mutex.h"
#include "runtime/qz_log.h"

namespace {
port::Mutex g_instance_mutex;  // one construction
std::atomic<CHQReader*> g_instance{nullptr};
}  // namespace

CHQReader* CHQReader::Instance() {
  CHQReader* reader = g_instance.load(std::memory_order_acquire);
  if (reader != nullptr) return reader;
  port::MutexLock lock(g_instance_mutex);
  reader = g_instance.load(std::memory_order_relaxed);
  if (reader == nullptr) {
    reader = new CHQReader(CQZLog::Instance());  // lives until the process ends
    g_instance.store(reader, std::memory_order_release);
  }
  return reader;
}

CHQReader::CHQReader(CQZLog* log) : log_(log) {
  library_ = port::LoadLibrary("quotelink.dll");
  if (library_ == nullptr) {
    qzWriteError(log, "Load quotelink.dll ERROR!");
    return;
  }
  quote_function_ = reinterpret_cast<HqFunc>(port::GetProcAddress(library_, "getRealHq"));
  if (quote_function_ == nullptr) {
    qzWriteError(log, "Get HQFUNC ERROR!");
    return;
  }
  // Optional: older quote libraries lack them, and then every cycle counts as changed.
  counter_function_ = reinterpret_cast<HqCounterFunc>(port::GetProcAddress(library_, "getChangeCounter"));
  last_write_function_ = reinterpret_cast<HqLastWriteFunc>(port::GetProcAddress(library_, "getLastWriteMs"));
  second_quote_function_ = reinterpret_cast<HqGzFunc>(port::GetProcAddress(library_, "getRealGzHq"));
  if (second_quote_function_ == nullptr) {
    qzWriteError(log, "Get HQGzFunc ERROR!");
    return;
  }
  init_function_ = reinterpret_cast<HqInitFunc>(port::GetProcAddress(library_, "init"));
  if (init_function_ == nullptr) {
    qzWriteError(log, "Get init ERROR!");
    return;
  }
  init_function_(ProcessHostServices().root);
}

CHQReader::~CHQReader() { port::FreeLibrary(library_); }

bool CHQReader::ReadQuote(const char* market, const char* code, QuoteSnapshot* out) {
  if (quote_function_ == nullptr) {
    qzWriteError(log_, "ReadHQ取行情函数为空!");
    return false;
  }
  if (market == nullptr || code == nullptr || out == nullptr) return false;
  const void* record = quote_function_(static_cast<unsigned char>(market[0]), code);
  if (record == nullptr) return false;
  DecodeQuoteSnapshot(record, out);
  return true;
}
