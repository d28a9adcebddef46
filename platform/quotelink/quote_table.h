// The shared quote table: a memory-mapped file of fixed 512-byte records with an open-addressing
// index by (market, code). One writer process updates it; any number of readers look quotes up.
// Each record carries a sequence counter (odd while being written) so a reader never sees a torn one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/quotelink/quote_record.h"

namespace quotelink {

inline constexpr uint32_t kDefaultCapacity = 65536;
// A live writer preempted in the middle of a record holds it odd for at most about this long; a
// reader waits that long once for a given record and counter, then takes the record for missing.
inline constexpr int kOddRecordTimeoutMs = 200;

// QUOTELINK_TABLE when set, else "quote-table.bin" in the working directory.
std::string DefaultTablePath();

class MappedTable;

class QuoteTableReader {
 public:
  // Null with *error set when the file is missing or is not a complete quote table.
  static std::unique_ptr<QuoteTableReader> Open(const std::string& path, std::string* error);
  ~QuoteTableReader();
  QuoteTableReader(const QuoteTableReader&) = delete;
  QuoteTableReader& operator=(const QuoteTableReader&) = delete;

  // Copies the record of (market, code) into `image` (kRecordSize bytes, 8-byte aligned) and answers
  // true; false when the table has no such record, when the record was left half-written (by a writer
  // that died, or odd past kOddRecordTimeoutMs), or when the file shrank under the mapping (the
  // reader then answers false for good: see Intact). Any thread may call it.
  bool Read(int market, const char* code, unsigned char* image) const;

  // Reads `count` quotes in one pass, answering each key as arbi::quote_record says (kQuoteRead with
  // out[i] filled, kQuoteUnchanged when the record still holds the write this key read last, else
  // kQuoteMissing), on the same terms as Read: a record still odd after a short wait gets Read's own
  // handling. A key read or unchanged gets its notes set, so that the next batch over the same keys
  // skips the index and the copy of unchanged records. Answers how many were read or unchanged.
  // Any thread may call it.
  size_t ReadMany(arbi::quote_record::QuoteKey* keys, size_t count, arbi::quote_record::QuoteFields* out,
                  unsigned char* found) const;

  uint32_t size() const;
  uint32_t capacity() const;
  // How often a read waited out kOddRecordTimeoutMs on a record that a live writer left odd.
  uint64_t odd_record_waits() const;

  // Advanced by every write the writer commits (a new record, a changed quote); read in O(1). A scan
  // that read the counter before reading records and finds it unchanged later has seen every write.
  // A new table file starts its own count: compare for inequality.
  uint64_t ChangeCounter() const;
  // Epoch milliseconds of the newest write; 0 when the table was never written.
  int64_t LastWriteMs() const;

  // False when `path` now names another file than the one mapped (the table was recreated).
  bool StillAt(const std::string& path) const;

  // False, with *why, when the mapped file shrank or its header changed since it was mapped (it was
  // truncated or copied over in place): the reader no longer answers and should be replaced.
  bool Intact(std::string* why) const;

 private:
  explicit QuoteTableReader(std::unique_ptr<MappedTable> table);
  std::unique_ptr<MappedTable> table_;
};

class QuoteTableWriter {
 public:
  // Opens `path` for writing, creating it with `capacity` records when it does not exist (an existing
  // table keeps its own capacity). Only one writer may hold a table: a second one fails. Null with
  // *error set on failure; an existing file that is not a quote table is never overwritten.
  static std::unique_ptr<QuoteTableWriter> Open(const std::string& path, uint32_t capacity,
                                                std::string* error);
  ~QuoteTableWriter();
  QuoteTableWriter(const QuoteTableWriter&) = delete;
  QuoteTableWriter& operator=(const QuoteTableWriter&) = delete;

  // The record number of (market, code), adding the record when absent: -1 with *error set when the
  // code is empty or longer than kMaxCodeLength, or when the table is full. A new record is published
  // with the given quote so readers never see it empty.
  int64_t Locate(int market, const std::string& code, const QuoteUpdate& initial, std::string* error);

  // Rewrites the quote of a record found by Locate (other numbers are ignored). False once the table
  // is lost (see lost()).
  bool Update(int64_t record, const QuoteUpdate& quote);

  // Locate + Update. 0, or -1 with *error set.
  int Put(const QuoteUpdate& quote, std::string* error);

  // True once the file shrank under the mapping (another process truncated or rewrote it in place):
  // the write that touched the missing pages was cut short instead of ending the process, and every
  // later Locate, Update or Put fails. The writer must be closed; a new Open re-checks the file.
  bool lost() const { return lost_.load(std::memory_order_relaxed); }
  static const char* LostMessage();

  uint32_t size() const;
  uint32_t capacity() const;
  uint64_t ChangeCounter() const;
  int64_t LastWriteMs() const;

  // Records that Open found left half-written by an earlier writer and cleared to an empty book.
  uint32_t cleared_records() const { return cleared_records_; }

 private:
  explicit QuoteTableWriter(std::unique_ptr<MappedTable> table);
  // Writes the record's image and answers the wall time of the write (epoch ms); the caller commits.
  int64_t Write(uint64_t record, const QuoteUpdate& quote);
  void ClearHalfWritten();
  std::unique_ptr<MappedTable> table_;
  uint32_t cleared_records_ = 0;
  std::atomic<bool> lost_{false};  // set by the writing thread, read by any
};

}  // namespace quotelink
