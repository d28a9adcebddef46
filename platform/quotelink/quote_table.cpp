#include "platform/quotelink/quote_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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
// (word loads and stores ordered by the sequence counter and the slot publication).
class MappedTable {
 public:
  MappedTable(int fd, void* base, uint64_t size) : fd_(fd), base_(static_cast<unsigned char*>(base)), size_(size) {}
  ~MappedTable() {
    if (base_ != nullptr) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
  }
  MappedTable(const MappedTable&) = delete;
  MappedTable& operator=(const MappedTable&) = delete;

  bool SameFileAs(const std::string& path) const {
    struct stat mine {}, named {};
    if (stat(path.c_str(), &named) != 0 || fstat(fd_, &mine) != 0) return true;  // nothing replaced it
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  }

  TableHeader* header() const { return reinterpret_cast<TableHeader*>(base_); }
  uint32_t* slots() const { return reinterpret_cast<uint32_t*>(base_ + header()->index_offset); }
  uint64_t* record(uint64_t n) const {
    return reinterpret_cast<uint64_t*>(base_ + header()->records_offset + n * kRecordSize);
  }
  uint32_t capacity() const { return header()->capacity; }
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
    const uint32_t mask = header()->index_slots - 1;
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
    const char* stored_code = reinterpret_cast<const char*>(bytes + offsets::kCode);
    return std::strncmp(stored_code, code, kMaxCodeLength + 1) == 0;
  }

  // Seqlock read; false only when a writer stays in the middle of this record (a writer that died).
  static bool CopyRecord(const uint64_t* words, uint64_t* out) {
    // A writer preempted mid-record (a busy machine) may hold it odd for milliseconds; only one that
    // stays odd past the deadline is taken for a writer that died, and the record reads as missing.
    std::chrono::steady_clock::time_point deadline{};
    for (int attempt = 0;; ++attempt) {
      uint64_t before = __atomic_load_n(&words[0], __ATOMIC_ACQUIRE);
      if ((before & 1u) == 0) {
        // Acquire loads keep the second counter read after the copy (plain loads on x86).
        for (size_t i = 1; i < kRecordWords; ++i) out[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
        uint64_t after = __atomic_load_n(&words[0], __ATOMIC_RELAXED);
        if (before == after) {
          out[0] = before;
          return true;
        }
      }
      if (attempt > 64) {
        if ((attempt & 63) == 1) {
          const auto now = std::chrono::steady_clock::now();
          if (deadline == std::chrono::steady_clock::time_point{}) {
            deadline = now + std::chrono::milliseconds(200);
          } else if (now > deadline) {
            return false;
          }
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

 private:
  int fd_;
  unsigned char* base_;
  uint64_t size_;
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
  return std::make_unique<MappedTable>(fd, base, header.file_size);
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
  uint32_t found = 0;
  table_->Probe(market, code, &found);
  if (found == 0) return false;
  return MappedTable::CopyRecord(table_->record(found - 1), reinterpret_cast<uint64_t*>(image));
}

bool QuoteTableReader::StillAt(const std::string& path) const { return table_->SameFileAs(path); }

uint32_t QuoteTableReader::size() const { return table_->count(); }
uint32_t QuoteTableReader::capacity() const { return table_->capacity(); }
uint64_t QuoteTableReader::ChangeCounter() const { return table_->change_counter(); }
int64_t QuoteTableReader::LastWriteMs() const { return table_->last_write_ms(); }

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
  auto table = MapExisting(fd, path, true, error);
  if (!table) return nullptr;
  return std::unique_ptr<QuoteTableWriter>(new QuoteTableWriter(std::move(table)));
}

int64_t QuoteTableWriter::Locate(int market, const std::string& code, const QuoteUpdate& initial,
                                 std::string* error) {
  if (code.empty() || code.size() > kMaxCodeLength || code.find('\0') != std::string::npos) {
    *error = "invalid contract code '" + code + "' (1 to " + std::to_string(kMaxCodeLength) + " characters)";
    return -1;
  }
  uint32_t found = 0;
  uint32_t pos = table_->Probe(market, code.c_str(), &found);
  if (found != 0) return found - 1;
  TableHeader* header = table_->header();
  uint32_t count = header->count;
  if (count >= header->capacity || pos > header->index_slots - 1) {
    *error = "quote table is full (" + std::to_string(header->capacity) +
             " records); create a larger one with --capacity";
    return -1;
  }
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
  return count;
}

void QuoteTableWriter::Update(int64_t record, const QuoteUpdate& quote) {
  if (record < 0 || record >= static_cast<int64_t>(table_->header()->count)) return;
  table_->Commit(Write(static_cast<uint64_t>(record), quote));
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
  uint32_t before = table_->header()->count;
  int64_t record = Locate(quote.market, quote.code, quote, error);
  if (record < 0) return -1;
  if (record < static_cast<int64_t>(before)) Update(record, quote);  // a new record already holds it
  return 0;
}

uint32_t QuoteTableWriter::size() const { return table_->count(); }
uint32_t QuoteTableWriter::capacity() const { return table_->capacity(); }
uint64_t QuoteTableWriter::ChangeCounter() const { return table_->change_counter(); }
int64_t QuoteTableWriter::LastWriteMs() const { return table_->last_write_ms(); }

}  // namespace quotelink
