/*
 * Binds the quote library once per process and passes quote reads on to it. Instance builds the
 * reader on first use; its constructor loads the library, looks up the functions and hands over
 * the host's root. The function pointers stay fixed from then on, so reads take no lock here. The
 * root in ProcessHostServices must be filled before the first Instance call, because the
 * constructor does not run again.
 */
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
  // Checked again under the lock: another thread may have built the reader while this one waited,
  // and a second one would load the library again.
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
  batch_function_ = reinterpret_cast<HqBatchFunc>(port::GetProcAddress(library_, "getRealHqBatch"));
  second_quote_function_ = reinterpret_cast<HqGzFunc>(port::GetProcAddress(library_, "getRealGzHq"));
  if (second_quote_function_ == nullptr) {
    qzWriteError(log, "Get HQGzFunc ERROR!");
    return;
  }
  // Without init the functions bound above stay usable; only the hand-over of the root is skipped.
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

void CHQReader::ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found) {
  if (batch_function_ == nullptr || quote_function_ == nullptr) {
    QuoteSource::ReadQuotes(keys, count, out, found);  // its lines and answers, read by read
    return;
  }
  // In pieces that an int counts.
  constexpr size_t kMostPerCall = 1 << 20;
  // A count of 2,500,000 goes out as 1,048,576, 1,048,576 and 402,848 keys; a count of 0 makes no
  // call.
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kMostPerCall ? count - done : kMostPerCall;
    // A negative answer voids the whole piece: its flags are cleared, and the later pieces are
    // still read.
    if (batch_function_(keys + done, static_cast<int>(n), out + done, found + done) < 0) {
      for (size_t i = 0; i < n; ++i) found[done + i] = 0;
    }
    done += n;
  }
}
