// libquotelink.so: the quote library's exports over the shared quote table. The table is opened at
// init (or at the first lookup after it appears) and read lock-free by any number of threads; every
// 200 ms a lookup checks whether the file was recreated, shrunk or overwritten and maps it again.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/quotelink/quote_table.h"
#include "port/mutex.h"

struct IKnown;

namespace {


port::Mutex g_open_mutex;
std::unique_ptr<quotelink::QuoteTableReader> g_reader ARBI_GUARDED_BY(g_open_mutex);
// Replaced readers, kept mapped.
std::vector<std::unique_ptr<quotelink::QuoteTableReader>> g_retired ARBI_GUARDED_BY(g_open_mutex);
std::atomic<quotelink::QuoteTableReader*> g_reader_view{nullptr};    // the current reader
std::atomic<int64_t> g_next_check_ns{0};                             // when to look at the file again
std::atomic<uint64_t> g_counter_base{0};  // counts of replaced tables, so the exported counter only grows
std::string g_path ARBI_GUARDED_BY(g_open_mutex);
std::string g_last_error ARBI_GUARDED_BY(g_open_mutex);


// Opens the table at its path if none is open, or maps the new one when the file there was replaced,
// truncated or overwritten.
void OpenLocked() ARBI_REQUIRES(g_open_mutex) {
  std::string why;
  if (g_reader && g_reader->StillAt(g_path) && g_reader->Intact(&why)) return;
  if (g_reader) {
    if (why.empty()) why = "its file was replaced";
    std::fprintf(stderr, "quotelink: quote table %s: %s; mapping it again\n", g_path.c_str(), why.c_str());
    g_counter_base.fetch_add(g_reader->ChangeCounter() + 1, std::memory_order_acq_rel);
    g_reader_view.store(nullptr, std::memory_order_release);
    g_retired.push_back(std::move(g_reader));  // other threads may still be reading it
  }
  std::string error;
  std::string path = quotelink::DefaultTablePath();
  auto reader = quotelink::QuoteTableReader::Open(path, &error);
  if (!reader) {
    if (error != g_last_error) std::fprintf(stderr, "quotelink: quote table unavailable: %s\n", error.c_str());
    g_last_error = error;
    return;
  }
  g_last_error.clear();
  g_path = path;
  g_reader = std::move(reader);
  g_reader_view.store(g_reader.get(), std::memory_order_release);
}

int64_t CoarseNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The file is looked at again at most this often, by whichever thread looks a quote up first after
// that time: a replaced or damaged table is noticed within about this long by every caller.
constexpr int64_t kCheckIntervalNs = 200000000;

// What each calling thread keeps: the record it answered last.
struct ThreadState {
  alignas(8) unsigned char record[quotelink::kRecordSize];
};

quotelink::QuoteTableReader* Reader(bool force) {
  quotelink::QuoteTableReader* reader = g_reader_view.load(std::memory_order_acquire);
  const int64_t now = CoarseNowNs();
  if (!force && now < g_next_check_ns.load(std::memory_order_relaxed)) return reader;
  if (force) {
    g_open_mutex.Lock();
  } else if (!g_open_mutex.TryLock()) {
    return reader;  // another thread is checking
  }
  port::MutexLock lock(g_open_mutex, std::adopt_lock);
  g_next_check_ns.store(now + kCheckIntervalNs, std::memory_order_relaxed);
  OpenLocked();
  return g_reader_view.load(std::memory_order_acquire);
}

const void* Lookup(int market, const char* code) {
  thread_local ThreadState state;
  try {
    quotelink::QuoteTableReader* reader = Reader(false);
    if (reader == nullptr || code == nullptr) return nullptr;
    return reader->Read(market, code, state.record) ? state.record : nullptr;
  } catch (...) {
    return nullptr;
  }
}

quotelink::QuoteTableReader* CurrentReader() { return Reader(false); }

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

// Reads `count` quotes in one call, one answer per key in `found` (arbi/quote_record_layout.h):
// kQuoteRead with out[i] filled, kQuoteUnchanged when the record still holds the write this key read
// last, kQuoteMissing. The keys' notes are updated so that the caller's next batch over the same keys
// skips the index and unchanged records. Answers how many were read or unchanged, -1 when an array is
// missing.
__attribute__((visibility("default"))) int getRealHqBatch(arbi::quote_record::QuoteKey* keys, int count,
                                                          arbi::quote_record::QuoteFields* out,
                                                          unsigned char* found) {
  if (count <= 0) return 0;
  if (keys == nullptr || out == nullptr || found == nullptr) return -1;
  const size_t n = static_cast<size_t>(count);
  try {
    quotelink::QuoteTableReader* reader = Reader(false);
    if (reader == nullptr) {
      std::memset(found, 0, n);
      return 0;
    }
    return static_cast<int>(reader->ReadMany(keys, n, out, found));
  } catch (...) {
    std::memset(found, 0, n);
    return 0;
  }
}

// Grows with every write committed to the table (and when the table file is replaced); 0 while no
// table is open. Equal answers mean no quote changed in between.
__attribute__((visibility("default"))) uint64_t getChangeCounter() {
  try {
    quotelink::QuoteTableReader* reader = CurrentReader();
    if (reader == nullptr) return 0;
    return g_counter_base.load(std::memory_order_acquire) + reader->ChangeCounter();
  } catch (...) {
    return 0;
  }
}

// Epoch milliseconds of the newest write to the table; 0 when none is open or it was never written.
__attribute__((visibility("default"))) int64_t getLastWriteMs() {
  try {
    quotelink::QuoteTableReader* reader = CurrentReader();
    return reader == nullptr ? 0 : reader->LastWriteMs();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
