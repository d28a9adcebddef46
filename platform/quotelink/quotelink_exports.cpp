// libquotelink.so: the quote library's exports over the shared quote table. The table is opened at
// init (or at the first lookup after it appears) and read lock-free by any number of threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/quotelink/quote_table.h"

struct IKnown;

namespace {

std::mutex g_open_mutex;
std::unique_ptr<quotelink::QuoteTableReader> g_reader;             // guarded by g_open_mutex
std::atomic<quotelink::QuoteTableReader*> g_reader_view{nullptr};  // published once opened
std::chrono::steady_clock::time_point g_last_attempt;              // guarded by g_open_mutex
bool g_attempted = false;                                          // guarded by g_open_mutex
std::string g_last_error;                                          // guarded by g_open_mutex

// Opens the table if it is not open yet; retries at most once a second.
quotelink::QuoteTableReader* Reader(bool force) {
  quotelink::QuoteTableReader* reader = g_reader_view.load(std::memory_order_acquire);
  if (reader != nullptr) return reader;
  std::lock_guard<std::mutex> lock(g_open_mutex);
  if (g_reader) return g_reader.get();
  auto now = std::chrono::steady_clock::now();
  if (!force && g_attempted && now - g_last_attempt < std::chrono::seconds(1)) return nullptr;
  g_attempted = true;
  g_last_attempt = now;
  std::string error;
  std::string path = quotelink::DefaultTablePath();
  g_reader = quotelink::QuoteTableReader::Open(path, &error);
  if (!g_reader) {
    if (error != g_last_error) std::fprintf(stderr, "quotelink: quote table unavailable: %s\n", error.c_str());
    g_last_error = error;
    return nullptr;
  }
  g_reader_view.store(g_reader.get(), std::memory_order_release);
  return g_reader.get();
}

const void* Lookup(int market, const char* code) {
  alignas(8) thread_local unsigned char record[quotelink::kRecordSize];
  try {
    quotelink::QuoteTableReader* reader = Reader(false);
    if (reader == nullptr || code == nullptr) return nullptr;
    return reader->Read(market, code, record) ? record : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

// The root interface is not needed: quotes come from the table file. Answers 0 when the table is open.
__attribute__((visibility("default"))) int init(IKnown* /*root*/) {
  try {
    return Reader(true) != nullptr ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// The packed record of the contract, in a buffer of the calling thread valid until its next call;
// null when the contract has no quote.
__attribute__((visibility("default"))) const void* getRealHq(int market, const char* code) {
  return Lookup(market, code);
}

// Same table; kept for callers that bind it.
__attribute__((visibility("default"))) const void* getRealGzHq(int market, const char* code) {
  return Lookup(market, code);
}

}  // extern "C"
