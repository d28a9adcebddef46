#include "platform/quotelink/quote_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/quotelink/mapping_guard.h"
#include "port/mutex.h"

namespace quotelink {
namespace {

constexpr char kMagic[8] = {'Q', 'L', 'T', 'A', 'B', 'L', 'E', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderSize = 4096;
constexpr uint32_t kMaxCapacity = 1u << 22;

// The first bytes of the file. `magic` is written last when a table is created.
struct TableHeader {
  char magic[8];
  uint32_t version;
  uint32_t record_size;
  uint32_t capacity;
  uint32_t index_slots;  // a power of two, at least twice the capacity
  uint32_t count;        // published records; written by the writer with release order
  uint32_t reserved;
  uint64_t index_offset;
  uint64_t records_offset;
  uint64_t file_size;
  // Zero in tables made before these fields existed (the header page is zero-filled).
  uint64_t change_counter;  // advanced after every committed write, release order
  int64_t last_write_ms;    // epoch milliseconds of the newest write; 0 = never written
};

uint64_t AlignUp(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

uint32_t SlotsFor(uint32_t capacity) {
  uint32_t slots = 1;
  while (slots < capacity * 2u) slots <<= 1;
  return slots;
}

uint64_t HashKey(int market, const char* code) {
  uint64_t h = 1469598103934665603ull;
  h = (h ^ static_cast<unsigned char>(market)) * 1099511628211ull;
  for (const char* p = code; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  return h;
}

std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string DefaultTablePath() {
  const char* env = std::getenv("QUOTELINK_TABLE");
  if (env != nullptr && *env != '\0') return env;
  return "quote-table.bin";
}

// The mapping shared by readers and the writer. All access to records and index slots is atomic
// (word loads and stores ordered by the sequence counter and the slot publication). The table's
// geometry is copied out of the header when it is mapped and never read from the file again, so a
// header overwritten under a reader cannot send it outside the mapping; a file shrunk under it
// raises SIGBUS, which the reader's guard turns into a missing quote (see mapping_guard.h).
class MappedTable {
 public:
  MappedTable(int fd, void* base, uint64_t size, const TableHeader& geometry)
      : fd_(fd), base_(static_cast<unsigned char*>(base)), size_(size), geometry_(geometry) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
  }
  ~MappedTable() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
  }
  MappedTable(const MappedTable&) = delete;
  MappedTable& operator=(const MappedTable&) = delete;

  bool SameFileAs(const std::string& path) const {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return true;  // nothing replaced it
    return named.st_dev == dev_ && named.st_ino == ino_;
  }

  int fd() const { return fd_; }
  uint64_t mapped_size() const { return size_; }
  const TableHeader& geometry() const { return geometry_; }
  TableHeader* header() const { return reinterpret_cast<TableHeader*>(base_); }
  uint32_t* slots() const { return reinterpret_cast<uint32_t*>(base_ + geometry_.index_offset); }
  uint64_t* record(uint64_t n) const {
    return reinterpret_cast<uint64_t*>(base_ + geometry_.records_offset + n * kRecordSize);
  }
  uint32_t capacity() const { return geometry_.capacity; }
  uint32_t count() const { return __atomic_load_n(&header()->count, __ATOMIC_ACQUIRE); }
  uint64_t change_counter() const { return __atomic_load_n(&header()->change_counter, __ATOMIC_ACQUIRE); }
  int64_t last_write_ms() const { return __atomic_load_n(&header()->last_write_ms, __ATOMIC_ACQUIRE); }

  // Called by the one writer after a record is written and published: readers that see the new
  // counter (acquire) then see the record.
  void Commit(int64_t write_ms) {
    __atomic_store_n(&header()->last_write_ms, write_ms, __ATOMIC_RELEASE);
    __atomic_fetch_add(&header()->change_counter, 1, __ATOMIC_RELEASE);
  }

  // Slot position of the key: the slot holding it, or the empty slot where it would go.
  // *found is the record number + 1 held there (0 when empty).
  uint32_t Probe(int market, const char* code, uint32_t* found) const {
    const uint32_t mask = geometry_.index_slots - 1;
    uint32_t pos = static_cast<uint32_t>(HashKey(market, code)) & mask;
    for (uint32_t step = 0; step <= mask; ++step, pos = (pos + 1) & mask) {
      uint32_t entry = __atomic_load_n(&slots()[pos], __ATOMIC_ACQUIRE);
      if (entry == 0 || entry > capacity()) {
        *found = 0;
        return pos;
      }
      if (KeyMatches(record(entry - 1), market, code)) {
        *found = entry;
        return pos;
      }
    }
    *found = 0;
    return mask + 1;  // index full (cannot happen: slots > capacity)
  }

  static bool KeyMatches(const uint64_t* words, int market, const char* code) {
    unsigned char bytes[offsets::kKeyEnd] = {};
    for (size_t i = 1; i < offsets::kKeyEnd / 8; ++i) {
      uint64_t w = __atomic_load_n(&words[i], __ATOMIC_RELAXED);
      std::memcpy(bytes + i * 8, &w, 8);
    }
    int32_t stored_market = 0;
    std::memcpy(&stored_market, bytes + offsets::kMarket, sizeof(stored_market));
    if (stored_market != market) return false;
    // The stored code is zero-terminated within its kMaxCodeLength + 1 bytes (codes are short: a
    // loop here, no call).
    const unsigned char* stored = bytes + offsets::kCode;
    for (size_t i = 0; i <= kMaxCodeLength; ++i) {
      const unsigned char c = static_cast<unsigned char>(code[i]);
      if (stored[i] != c) return false;
      if (c == 0) return true;
    }
    return false;  // a longer code is never stored
  }

  // Seqlock read, retried until `deadline` while the record is odd (being written). False with
  // *odd_sequence set when it was still odd at the deadline.
  static bool CopyRecord(const uint64_t* words, uint64_t* out, std::chrono::steady_clock::time_point deadline,
                         uint64_t* odd_sequence) {
    return CopyWords(words, 1, kRecordWords, out, deadline, odd_sequence);
  }

  // The record's number + 1 for (market, code): `hint` when it names a published record of that key,
  // else the index's answer (0: no such record).
  uint32_t Locate(int market, const char* code, uint32_t hint, uint32_t published) const {
    if (hint != 0 && hint <= published && hint <= capacity() && KeyMatches(record(hint - 1), market, code)) {
      return hint;
    }
    uint32_t found = 0;
    Probe(market, code, &found);
    return found;
  }

  // CopyRecord of words [first, end) only (out is indexed like the record).
  static bool CopyWords(const uint64_t* words, size_t first, size_t end, uint64_t* out,
                        std::chrono::steady_clock::time_point deadline, uint64_t* odd_sequence) {
    for (int attempt = 0;; ++attempt) {
      uint64_t before = __atomic_load_n(&words[0], __ATOMIC_ACQUIRE);
      if ((before & 1u) == 0) {
        // Acquire loads keep the second counter read after the copy (plain loads on x86).
        for (size_t i = first; i < end; ++i) out[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
        uint64_t after = __atomic_load_n(&words[0], __ATOMIC_RELAXED);
        if (before == after) {
          out[0] = before;
          return true;
        }
      }
      if (attempt > 64) {
        if ((attempt & 63) == 1 && std::chrono::steady_clock::now() >= deadline) {
          *odd_sequence = before;
          return false;
        }
        std::this_thread::yield();
      }
    }
  }

  static void WriteRecord(uint64_t* words, const uint64_t* image) {
    uint64_t seq = __atomic_load_n(&words[0], __ATOMIC_RELAXED);
    if (seq & 1u) ++seq;  // left odd by a writer that died mid-write
    __atomic_store_n(&words[0], seq + 1, __ATOMIC_RELAXED);
    // Release stores keep the odd counter ahead of every word (plain stores on x86).
    for (size_t i = offsets::kKeyEnd / 8; i < kRecordWords; ++i) __atomic_store_n(&words[i], image[i], __ATOMIC_RELEASE);
    __atomic_store_n(&words[0], seq + 2, __ATOMIC_RELEASE);
  }

  // Whether a writer holds the table now (its lock on the first byte); asked at most every 100 ms.
  bool WriterAlive() const {
    const int64_t now = NowMs();
    if (now < next_writer_probe_ms_.load(std::memory_order_relaxed)) {
      return writer_alive_.load(std::memory_order_relaxed);
    }
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    // Unknown (an old kernel) counts as alive: odd records are then waited for up to the timeout.
    const bool alive = fcntl(fd_, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    writer_alive_.store(alive, std::memory_order_relaxed);
    next_writer_probe_ms_.store(now + 100, std::memory_order_relaxed);
    return alive;
  }

  // Records found odd past the timeout, with the counter they were stuck at: later reads of the
  // same record at the same counter answer "missing" without waiting again.
  bool KnownStuck(uint64_t record, uint64_t sequence) const {
    port::MutexLock lock(stuck_mutex_);
    auto it = stuck_.find(record);
    return it != stuck_.end() && it->second == sequence;
  }
  void MarkStuck(uint64_t record, uint64_t sequence) const {
    port::MutexLock lock(stuck_mutex_);
    stuck_[record] = sequence;
  }

  void CountOddWait() const { odd_waits_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t odd_waits() const { return odd_waits_.load(std::memory_order_relaxed); }

  void MarkFaulted() const { faulted_.store(true, std::memory_order_relaxed); }
  bool faulted() const { return faulted_.load(std::memory_order_relaxed); }

 private:
  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  int fd_;
  unsigned char* base_;
  uint64_t size_;
  const TableHeader geometry_;  // as validated when mapped
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mutable std::atomic<bool> faulted_{false};
  mutable std::atomic<uint64_t> odd_waits_{0};
  mutable std::atomic<int64_t> next_writer_probe_ms_{0};
  mutable std::atomic<bool> writer_alive_{true};
  mutable port::Mutex stuck_mutex_;
  mutable std::unordered_map<uint64_t, uint64_t> stuck_ ARBI_GUARDED_BY(stuck_mutex_);
};

namespace {

// Checks a mapped header against the file's size.
bool HeaderValid(const TableHeader& h, uint64_t file_size, std::string* why) {
  if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) {
    *why = "not a quote table (or not completely created yet)";
    return false;
  }
  if (h.version != kVersion || h.record_size != kRecordSize) {
    *why = "unsupported quote table version";
    return false;
  }
  if (h.capacity == 0 || h.capacity > kMaxCapacity || h.index_slots != SlotsFor(h.capacity) ||
      h.index_offset != kHeaderSize || h.records_offset < h.index_offset + uint64_t{h.index_slots} * 4 ||
      h.file_size != h.records_offset + uint64_t{h.capacity} * kRecordSize || h.file_size > file_size ||
      h.count > h.capacity) {
    *why = "damaged quote table header";
    return false;
  }
  return true;
}

std::unique_ptr<MappedTable> MapExisting(int fd, const std::string& path, bool writable, std::string* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = Errno("cannot stat", path);
    close(fd);
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < kHeaderSize) {
    *error = path + ": not a quote table (too short)";
    close(fd);
    return nullptr;
  }
  TableHeader header{};
  if (pread(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
    *error = Errno("cannot read", path);
    close(fd);
    return nullptr;
  }
  std::string why;
  if (!HeaderValid(header, size, &why)) {
    *error = path + ": " + why;
    close(fd);
    return nullptr;
  }
  int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = mmap(nullptr, header.file_size, prot, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    *error = Errno("cannot map", path);
    close(fd);
    return nullptr;
  }
  return std::make_unique<MappedTable>(fd, base, header.file_size, header);
}

}  // namespace

// ---- reader ----

QuoteTableReader::QuoteTableReader(std::unique_ptr<MappedTable> table) : table_(std::move(table)) {}
QuoteTableReader::~QuoteTableReader() = default;

std::unique_ptr<QuoteTableReader> QuoteTableReader::Open(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Errno("cannot open", path);
    return nullptr;
  }
  auto table = MapExisting(fd, path, false, error);
  if (!table) return nullptr;
  return std::unique_ptr<QuoteTableReader>(new QuoteTableReader(std::move(table)));
}

bool QuoteTableReader::Read(int market, const char* code, unsigned char* image) const {
  if (code == nullptr || *code == '\0' || std::strlen(code) > kMaxCodeLength) return false;
  const MappedTable& table = *table_;
  if (table.faulted()) return false;
  uint64_t* out = reinterpret_cast<uint64_t*>(image);
  uint32_t found = 0;
  bool copied = false;
  uint64_t odd_sequence = 0;
  // First try: a record being written now is done within microseconds.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  bool intact = GuardedRead([&] {
    table.Probe(market, code, &found);
    if (found != 0) copied = MappedTable::CopyRecord(table.record(found - 1), out, soon, &odd_sequence);
  });
  if (!intact) {
    table.MarkFaulted();
    return false;
  }
  if (found == 0) return false;
  if (copied) return true;
  // Odd for more than a moment. Without a live writer, or stuck at this counter before, the record
  // was left half-written: missing, at once. A live writer preempted mid-record gets the timeout.
  const uint64_t record = found - 1;
  if (table.KnownStuck(record, odd_sequence)) return false;
  if (!table.WriterAlive()) {
    table.MarkStuck(record, odd_sequence);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOddRecordTimeoutMs);
  intact = GuardedRead([&] { copied = MappedTable::CopyRecord(table.record(record), out, deadline, &odd_sequence); });
  if (!intact) {
    table.MarkFaulted();
    return false;
  }
  if (!copied) {
    table.MarkStuck(record, odd_sequence);
    table.CountOddWait();
  }
  return copied;
}

namespace {

// The words of a record that hold its quote fields.
constexpr size_t kFirstQuoteWord = offsets::kLast / 8;
constexpr size_t kQuoteWordsEnd = (offsets::kQuoteEnd + 7) / 8;
static_assert(kQuoteWordsEnd <= kRecordWords);

void DecodeFields(const unsigned char* image, arbi::quote_record::QuoteFields* out) {
  std::memcpy(&out->last, image + offsets::kLast, sizeof(out->last));
  std::memcpy(out->bid, image + offsets::kBidPrice, sizeof(out->bid));
  std::memcpy(out->ask, image + offsets::kAskPrice, sizeof(out->ask));
  std::memcpy(out->bid_volume, image + offsets::kBidVolume, sizeof(out->bid_volume));
  std::memcpy(out->ask_volume, image + offsets::kAskVolume, sizeof(out->ask_volume));
}

bool UsableCode(const char* code) {
  return code != nullptr && *code != '\0' && strnlen(code, kMaxCodeLength + 1) <= kMaxCodeLength;
}

}  // namespace

size_t QuoteTableReader::ReadMany(arbi::quote_record::QuoteKey* keys, size_t count,
                                  arbi::quote_record::QuoteFields* out, unsigned char* found) const {
  using arbi::quote_record::kQuoteMissing;
  using arbi::quote_record::kQuoteRead;
  using arbi::quote_record::kQuoteUnchanged;
  constexpr unsigned char kOdd = 3;  // left for Read
  if (count == 0) return 0;
  std::memset(found, kQuoteMissing, count);
  const MappedTable& table = *table_;
  if (table.faulted()) return 0;
  // One clock read for the batch: a record being written now is done within microseconds.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  size_t hits = 0;
  alignas(8) unsigned char image[kRecordSize];
  uint64_t* words = reinterpret_cast<uint64_t*>(image);
  constexpr size_t kStampWord = offsets::kUpdateTime / 8;
  static_assert(offsets::kUpdateTime % 8 == 0 && kStampWord < kFirstQuoteWord);
  const bool intact = GuardedRead([&] {
    const uint32_t published = table.count();
    for (size_t i = 0; i < count; ++i) {
      arbi::quote_record::QuoteKey& key = keys[i];
      if (!UsableCode(key.code)) continue;
      const uint32_t at = table.Locate(key.market, key.code, key.hint, published);
      if (at == 0) continue;
      const uint64_t* record = table.record(at - 1);
      if (at == key.hint && key.sequence != 0) {
        // The write read last, when the record has not been written since (the stamp tells a
        // record of another table in the same place).
        const uint64_t sequence = __atomic_load_n(&record[0], __ATOMIC_ACQUIRE);
        const int64_t stamp = static_cast<int64_t>(__atomic_load_n(&record[kStampWord], __ATOMIC_ACQUIRE));
        if (sequence == key.sequence && stamp == key.update_time &&
            __atomic_load_n(&record[0], __ATOMIC_RELAXED) == sequence) {
          found[i] = kQuoteUnchanged;
          ++hits;
          continue;
        }
      }
      key.hint = at;
      uint64_t odd_sequence = 0;
      if (!MappedTable::CopyWords(record, kStampWord, kQuoteWordsEnd, words, soon, &odd_sequence)) {
        key.sequence = 0;
        found[i] = kOdd;
        continue;
      }
      DecodeFields(image, &out[i]);
      key.sequence = words[0];
      key.update_time = static_cast<int64_t>(words[kStampWord]);
      found[i] = kQuoteRead;
      ++hits;
    }
  });
  if (!intact) {
    // Shrunk under the batch: what was read before the fault stands; the rest is missing.
    table.MarkFaulted();
    for (size_t i = 0; i < count; ++i) {
      if (found[i] == kOdd) found[i] = kQuoteMissing;
    }
    return hits;
  }
  for (size_t i = 0; i < count; ++i) {
    if (found[i] != kOdd) continue;
    found[i] = kQuoteMissing;
    if (Read(keys[i].market, keys[i].code, image)) {
      DecodeFields(image, &out[i]);
      found[i] = kQuoteRead;
      ++hits;
    }
  }
  return hits;
}

bool QuoteTableReader::StillAt(const std::string& path) const { return table_->SameFileAs(path); }

bool QuoteTableReader::Intact(std::string* why) const {
  const MappedTable& table = *table_;
  if (table.faulted()) {
    *why = "its file shrank under a reader";
    return false;
  }
  struct stat st {};
  if (fstat(table.fd(), &st) != 0) {
    *why = std::string("cannot stat: ") + std::strerror(errno);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) < table.mapped_size()) {
    *why = "its file shrank to " + std::to_string(st.st_size) + " bytes";
    return false;
  }
  TableHeader now{};
  if (!GuardedRead([&] { std::memcpy(&now, table.header(), sizeof(now)); })) {
    table.MarkFaulted();
    *why = "its file shrank under a reader";
    return false;
  }
  const TableHeader& mapped = table.geometry();
  if (std::memcmp(now.magic, kMagic, sizeof(kMagic)) != 0 || now.version != mapped.version ||
      now.capacity != mapped.capacity || now.index_slots != mapped.index_slots ||
      now.index_offset != mapped.index_offset || now.records_offset != mapped.records_offset ||
      now.file_size != mapped.file_size) {
    *why = "its header was overwritten";
    return false;
  }
  return true;
}

uint32_t QuoteTableReader::size() const {
  uint32_t n = 0;
  if (!table_->faulted() && !GuardedRead([&] { n = table_->count(); })) table_->MarkFaulted();
  return n;
}
uint32_t QuoteTableReader::capacity() const { return table_->capacity(); }
uint64_t QuoteTableReader::odd_record_waits() const { return table_->odd_waits(); }
uint64_t QuoteTableReader::ChangeCounter() const {
  uint64_t n = 0;
  if (!table_->faulted() && !GuardedRead([&] { n = table_->change_counter(); })) table_->MarkFaulted();
  return n;
}
int64_t QuoteTableReader::LastWriteMs() const {
  int64_t ms = 0;
  if (!table_->faulted() && !GuardedRead([&] { ms = table_->last_write_ms(); })) table_->MarkFaulted();
  return ms;
}

// ---- writer ----

QuoteTableWriter::QuoteTableWriter(std::unique_ptr<MappedTable> table) : table_(std::move(table)) {}
QuoteTableWriter::~QuoteTableWriter() = default;

std::unique_ptr<QuoteTableWriter> QuoteTableWriter::Open(const std::string& path, uint32_t capacity,
                                                         std::string* error) {
  if (capacity == 0 || capacity > kMaxCapacity) {
    *error = "capacity must be between 1 and " + std::to_string(kMaxCapacity);
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = Errno("cannot open", path);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? path + ": another writer holds the quote table" : Errno("cannot lock", path);
    close(fd);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = Errno("cannot stat", path);
    close(fd);
    return nullptr;
  }
  if (st.st_size == 0) {
    TableHeader header{};
    header.version = kVersion;
    header.record_size = kRecordSize;
    header.capacity = capacity;
    header.index_slots = SlotsFor(capacity);
    header.index_offset = kHeaderSize;
    header.records_offset = AlignUp(kHeaderSize + uint64_t{header.index_slots} * 4, 4096);
    header.file_size = header.records_offset + uint64_t{capacity} * kRecordSize;
    if (ftruncate(fd, static_cast<off_t>(header.file_size)) != 0 ||
        pwrite(fd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)) ||
        pwrite(fd, kMagic, sizeof(kMagic), 0) != static_cast<ssize_t>(sizeof(kMagic))) {
      *error = Errno("cannot create", path);
      if (ftruncate(fd, 0) != 0) {
        // leave the short file: readers and writers refuse it as "too short"
      }
      close(fd);
      return nullptr;
    }
  }
  // Readers ask this lock whether a writer is alive (odd records of a dead writer are not waited for).
  struct flock own {};
  own.l_type = F_WRLCK;
  own.l_whence = SEEK_SET;
  own.l_start = 0;
  own.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &own) != 0) {
    // without it readers wait out the timeout on an odd record instead of skipping it at once
  }
  auto table = MapExisting(fd, path, true, error);
  if (!table) return nullptr;
  std::unique_ptr<QuoteTableWriter> writer(new QuoteTableWriter(std::move(table)));
  writer->ClearHalfWritten();
  return writer;
}

void QuoteTableWriter::ClearHalfWritten() {
  // This writer holds the table alone, so a record odd now was left so by a writer that died: its
  // fields may be torn. It becomes an empty book (no prices, no volumes) until it is written again.
  const uint32_t count = table_->count();
  for (uint32_t n = 0; n < count; ++n) {
    if ((__atomic_load_n(&table_->record(n)[0], __ATOMIC_ACQUIRE) & 1u) == 0) continue;
    QuoteUpdate empty;
    empty.update_time_ns = 1;  // as old as can be: nothing was quoted
    table_->Commit(Write(n, empty));
    ++cleared_records_;
  }
}

const char* QuoteTableWriter::LostMessage() {
  return "the quote table shrank under the writer (truncated or rewritten in place by another process); "
         "nothing more is written: restart the writer";
}

int64_t QuoteTableWriter::Locate(int market, const std::string& code, const QuoteUpdate& initial,
                                 std::string* error) {
  if (lost_) {
    *error = LostMessage();
    return -1;
  }
  if (code.empty() || code.size() > kMaxCodeLength || code.find('\0') != std::string::npos) {
    *error = "invalid contract code '" + code + "' (1 to " + std::to_string(kMaxCodeLength) + " characters)";
    return -1;
  }
  // Every touch of the mapping is guarded: a file shrunk under it faults, and the fault ends the
  // write instead of the process.
  enum class Outcome { kFound, kAdded, kFull } outcome = Outcome::kFull;
  int64_t result = -1;
  const bool mapped = GuardedRead([&] {
    uint32_t found = 0;
    const uint32_t pos = table_->Probe(market, code.c_str(), &found);
    if (found != 0) {
      outcome = Outcome::kFound;
      result = found - 1;
      return;
    }
    TableHeader* header = table_->header();
    const uint32_t count = header->count;
    if (count >= header->capacity || pos > header->index_slots - 1) return;
    uint64_t* words = table_->record(count);
    alignas(8) unsigned char key[offsets::kKeyEnd] = {};
    int32_t market32 = market;
    std::memcpy(key + offsets::kMarket, &market32, sizeof(market32));
    std::memcpy(key + offsets::kCode, code.data(), code.size());
    for (size_t i = 1; i < offsets::kKeyEnd / 8; ++i) {
      uint64_t w = 0;
      std::memcpy(&w, key + i * 8, 8);
      __atomic_store_n(&words[i], w, __ATOMIC_RELAXED);
    }
    const int64_t write_ms = Write(count, initial);
    __atomic_store_n(&table_->slots()[pos], count + 1, __ATOMIC_RELEASE);
    __atomic_store_n(&header->count, count + 1, __ATOMIC_RELEASE);
    table_->Commit(write_ms);  // after publication, so a reader seeing the count change finds the record
    outcome = Outcome::kAdded;
    result = count;
  });
  if (!mapped) {
    lost_ = true;
    *error = LostMessage();
    return -1;
  }
  if (outcome == Outcome::kFull) {
    *error = "quote table is full (" + std::to_string(table_->capacity()) +
             " records); create a larger one with --capacity";
  }
  return result;
}

bool QuoteTableWriter::Update(int64_t record, const QuoteUpdate& quote) {
  if (lost_) return false;
  const bool mapped = GuardedRead([&] {
    if (record < 0 || record >= static_cast<int64_t>(table_->header()->count)) return;
    table_->Commit(Write(static_cast<uint64_t>(record), quote));
  });
  if (!mapped) lost_ = true;
  return mapped;
}

int64_t QuoteTableWriter::Write(uint64_t record, const QuoteUpdate& quote) {
  alignas(8) unsigned char image[kRecordSize] = {};
  QuoteUpdate stamped = quote;
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  if (stamped.update_time_ns == 0) stamped.update_time_ns = now_ns;
  EncodeQuoteFields(stamped, image);
  MappedTable::WriteRecord(table_->record(record), reinterpret_cast<uint64_t*>(image));
  return now_ns / 1000000;  // wall time of the write, whatever time the quote itself carries
}

int QuoteTableWriter::Put(const QuoteUpdate& quote, std::string* error) {
  uint32_t before = 0;
  if (lost_ || !GuardedRead([&] { before = table_->count(); })) {
    lost_ = true;
    *error = LostMessage();
    return -1;
  }
  int64_t record = Locate(quote.market, quote.code, quote, error);
  if (record < 0) return -1;
  // A new record already holds the quote.
  if (record < static_cast<int64_t>(before) && !Update(record, quote)) {
    *error = LostMessage();
    return -1;
  }
  return 0;
}

// The header's figures, 0 once the table is lost (the header page may be gone with it).
uint32_t QuoteTableWriter::size() const {
  uint32_t value = 0;
  return !lost_ && GuardedRead([&] { value = table_->count(); }) ? value : 0;
}
uint32_t QuoteTableWriter::capacity() const { return table_->capacity(); }
uint64_t QuoteTableWriter::ChangeCounter() const {
  uint64_t value = 0;
  return !lost_ && GuardedRead([&] { value = table_->change_counter(); }) ? value : 0;
}
int64_t QuoteTableWriter::LastWriteMs() const {
  int64_t value = 0;
  return !lost_ && GuardedRead([&] { value = table_->last_write_ms(); }) ? value : 0;
}

}  // namespace quotelink
