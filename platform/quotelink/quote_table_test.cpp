#include "platform/quotelink/quote_table.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/quotelink/quotes_csv.h"

namespace quotelink {
namespace {

class QuoteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quote_table_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "quote-table.bin").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

QuoteUpdate MakeQuote(int market, const std::string& code, double base) {
  QuoteUpdate q;
  q.market = market;
  q.code = code;
  q.last = base;
  for (int n = 0; n < 5; ++n) {
    q.bid[n] = base - 0.0001 * (n + 1);
    q.ask[n] = base + 0.0001 * (n + 1);
    q.bid_volume[n] = 10 * (n + 1);
    q.ask_volume[n] = 20 * (n + 1);
  }
  return q;
}

double DoubleAt(const unsigned char* image, size_t offset) {
  double v;
  std::memcpy(&v, image + offset, sizeof(v));
  return v;
}
int32_t IntAt(const unsigned char* image, size_t offset) {
  int32_t v;
  std::memcpy(&v, image + offset, sizeof(v));
  return v;
}

TEST_F(QuoteTableTest, WrittenQuotesReadBackAtTheirOffsets) {
  std::string error;
  auto writer = QuoteTableWriter::Open(path_, 100, &error);
  ASSERT_TRUE(writer) << error;
  ASSERT_EQ(writer->Put(MakeQuote('1', "10004001", 0.1234), &error), 0) << error;
  ASSERT_EQ(writer->Put(MakeQuote('2', "10004001", 0.5), &error), 0) << error;  // same code, other market
  ASSERT_EQ(writer->Put(MakeQuote('1', "10004001", 0.2), &error), 0) << error;  // update in place
  EXPECT_EQ(writer->size(), 2u);

  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  alignas(8) unsigned char image[kRecordSize];
  ASSERT_TRUE(reader->Read('1', "10004001", image));
  EXPECT_DOUBLE_EQ(DoubleAt(image, 182), 0.2);
  for (int n = 0; n < 5; ++n) {
    EXPECT_DOUBLE_EQ(DoubleAt(image, 274 + 8 * n), 0.2 - 0.0001 * (n + 1));
    EXPECT_DOUBLE_EQ(DoubleAt(image, 354 + 8 * n), 0.2 + 0.0001 * (n + 1));
    EXPECT_EQ(IntAt(image, 434 + 4 * n), 10 * (n + 1));
    EXPECT_EQ(IntAt(image, 474 + 4 * n), 20 * (n + 1));
  }
  EXPECT_EQ(RecordSequence(image) % 2, 0u);
  QuoteUpdate back = DecodeRecord(image);
  EXPECT_EQ(back.market, '1');
  EXPECT_EQ(back.code, "10004001");
  EXPECT_GT(back.update_time_ns, 0);

  ASSERT_TRUE(reader->Read('2', "10004001", image));
  EXPECT_DOUBLE_EQ(DoubleAt(image, 182), 0.5);
  EXPECT_FALSE(reader->Read('1', "10004009", image));
  EXPECT_FALSE(reader->Read('1', "", image));
  EXPECT_FALSE(reader->Read('1', "a-code-far-longer-than-thirty-one-characters", image));
}

TEST_F(QuoteTableTest, FullTableRefusesNewCodesButUpdatesOldOnes) {
  std::string error;
  auto writer = QuoteTableWriter::Open(path_, 3, &error);
  ASSERT_TRUE(writer) << error;
  for (const char* code : {"A", "B", "C"}) ASSERT_EQ(writer->Put(MakeQuote('1', code, 1.0), &error), 0);
  EXPECT_EQ(writer->Put(MakeQuote('1', "D", 1.0), &error), -1);
  EXPECT_NE(error.find("full"), std::string::npos) << error;
  EXPECT_EQ(writer->Put(MakeQuote('1', "B", 2.0), &error), 0);
  EXPECT_EQ(writer->Put(MakeQuote('1', std::string(40, 'x'), 1.0), &error), -1);

  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  alignas(8) unsigned char image[kRecordSize];
  ASSERT_TRUE(reader->Read('1', "B", image));
  EXPECT_DOUBLE_EQ(DoubleAt(image, 182), 2.0);
  EXPECT_FALSE(reader->Read('1', "D", image));
}

TEST_F(QuoteTableTest, OneWriterAtATimeAndForeignFilesAreKept) {
  std::string error;
  {
    auto writer = QuoteTableWriter::Open(path_, 50, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->Put(MakeQuote('1', "510050", 2.7), &error), 0);
    EXPECT_FALSE(QuoteTableWriter::Open(path_, 50, &error));
    EXPECT_NE(error.find("another writer"), std::string::npos) << error;
  }
  // Reopening keeps the records and the capacity chosen at creation.
  auto again = QuoteTableWriter::Open(path_, 9999, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->capacity(), 50u);
  EXPECT_EQ(again->size(), 1u);

  std::string foreign = (dir_ / "notes.txt").string();
  std::ofstream(foreign) << std::string(5000, 'z');
  EXPECT_FALSE(QuoteTableWriter::Open(foreign, 50, &error));
  EXPECT_FALSE(QuoteTableReader::Open(foreign, &error));
  EXPECT_EQ(std::filesystem::file_size(foreign), 5000u);
  EXPECT_FALSE(QuoteTableReader::Open((dir_ / "absent.bin").string(), &error));
}

// The counter moves with every committed write, new record or update, and a reader that saw it
// unchanged has seen every record; the write time is the wall clock of the newest write.
TEST_F(QuoteTableTest, ChangeCounterAndWriteTimeFollowEveryCommit) {
  std::string error;
  auto writer = QuoteTableWriter::Open(path_, 10, &error);
  ASSERT_TRUE(writer) << error;
  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->ChangeCounter(), 0u);
  EXPECT_EQ(reader->LastWriteMs(), 0);

  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = wall_ms();
  QuoteUpdate old_quote = MakeQuote('1', "A", 1.0);
  old_quote.update_time_ns = 1'000'000'000;  // a replayed quote carries its own, old time
  ASSERT_EQ(writer->Put(old_quote, &error), 0) << error;
  EXPECT_EQ(reader->ChangeCounter(), 1u);
  EXPECT_GE(reader->LastWriteMs(), before);
  EXPECT_LE(reader->LastWriteMs(), wall_ms());

  ASSERT_EQ(writer->Put(MakeQuote('1', "A", 1.1), &error), 0);  // update in place
  ASSERT_EQ(writer->Put(MakeQuote('1', "B", 2.0), &error), 0);  // new record
  EXPECT_EQ(reader->ChangeCounter(), 3u);
  const uint64_t seen = reader->ChangeCounter();
  alignas(8) unsigned char image[kRecordSize];
  ASSERT_TRUE(reader->Read('1', "B", image));
  EXPECT_EQ(reader->ChangeCounter(), seen);  // reads do not count

  EXPECT_EQ(writer->Put(MakeQuote('1', "", 1.0), &error), -1);  // refused writes do not count
  EXPECT_EQ(writer->ChangeCounter(), seen);

  // Reopened tables keep their count.
  writer.reset();
  auto again = QuoteTableWriter::Open(path_, 10, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->ChangeCounter(), seen);
}

// Every field of a record written here holds the same round `k`; a torn read would mix two rounds.
TEST_F(QuoteTableTest, ReadersNeverSeeATornRecord) {
  std::string error;
  auto writer = QuoteTableWriter::Open(path_, 64, &error);
  ASSERT_TRUE(writer) << error;
  const int kRecords = 8;
  std::vector<int64_t> ids;
  QuoteUpdate round_zero;  // all fields 0, the stamp 0 + 1
  round_zero.update_time_ns = 1;
  for (int r = 0; r < kRecords; ++r) {
    ids.push_back(writer->Locate('1', "C" + std::to_string(r), round_zero, &error));
    ASSERT_GE(ids.back(), 0) << error;
  }
  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, torn{0}, missed{0};
  auto read_loop = [&] {
    alignas(8) unsigned char image[kRecordSize];
    long local = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (int r = 0; r < kRecords; ++r) {
        if (!reader->Read('1', ("C" + std::to_string(r)).c_str(), image)) {
          ++missed;
          continue;
        }
        QuoteUpdate q = DecodeRecord(image);
        double k = q.last;
        bool same = q.update_time_ns == static_cast<int64_t>(k) + 1;
        for (int n = 0; n < 5; ++n) {
          same = same && q.bid[n] == k && q.ask[n] == k && q.bid_volume[n] == static_cast<int32_t>(k) &&
                 q.ask_volume[n] == static_cast<int32_t>(k);
        }
        if (!same || RecordSequence(image) % 2 != 0) ++torn;
        ++local;
      }
    }
    reads += local;
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back(read_loop);
  long rounds = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    for (int r = 0; r < kRecords; ++r) {
      QuoteUpdate q;
      q.market = '1';
      double k = static_cast<double>(rounds % 1000000);
      q.last = k;
      for (int n = 0; n < 5; ++n) {
        q.bid[n] = q.ask[n] = k;
        q.bid_volume[n] = q.ask_volume[n] = static_cast<int32_t>(k);
      }
      q.update_time_ns = static_cast<int64_t>(k) + 1;
      writer->Update(ids[r], q);
    }
    ++rounds;
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_GT(reads.load(), 1000);
  EXPECT_GT(rounds, 1000);
}

// A table shrunk or copied over in place under a reader (truncate, cp) must never bring the reader's
// process down: the reader answers "missing" and reports itself no longer intact.
TEST_F(QuoteTableTest, TableShrunkOrOverwrittenInPlaceReadsMissingWithoutAFault) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& other)> damage;
    bool reads_missing;
  };
  const std::vector<Case> cases = {
      {"truncated to one page", [](const std::string& path, const std::string&) {
         ASSERT_EQ(truncate(path.c_str(), 4096), 0);
       }, true},
      {"truncated to nothing", [](const std::string& path, const std::string&) {
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
       }, true},
      {"a smaller table copied over it", [](const std::string& path, const std::string& other) {
         std::ifstream in(other, std::ios::binary);
         std::ofstream out(path, std::ios::binary | std::ios::trunc);  // same file, new bytes
         out << in.rdbuf();
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    const std::string other = (dir_ / "other.bin").string();
    std::filesystem::remove(other);
    std::string error;
    {
      auto writer = QuoteTableWriter::Open(path_, 4000, &error);
      ASSERT_TRUE(writer) << error;
      for (int i = 0; i < 100; ++i) ASSERT_EQ(writer->Put(MakeQuote('1', "C" + std::to_string(i), 1.0 + i), &error), 0);
      auto small = QuoteTableWriter::Open(other, 4, &error);
      ASSERT_TRUE(small) << error;
      ASSERT_EQ(small->Put(MakeQuote('1', "C7", 9.0), &error), 0);
    }
    auto reader = QuoteTableReader::Open(path_, &error);
    ASSERT_TRUE(reader) << error;
    alignas(8) unsigned char image[kRecordSize];
    ASSERT_TRUE(reader->Read('1', "C7", image));
    std::string why;
    EXPECT_TRUE(reader->Intact(&why)) << why;

    c.damage(path_, other);
    for (int i = 0; i < 100; ++i) {
      const bool found = reader->Read('1', ("C" + std::to_string(i)).c_str(), image);
      if (c.reads_missing) {
        EXPECT_FALSE(found) << i;
      }
    }
    reader->ChangeCounter();
    reader->size();
    EXPECT_FALSE(reader->Intact(&why));
    EXPECT_FALSE(why.empty());
  }
}

// The writer's own table truncated under it (to nothing, or to one page that keeps the header): the
// next write is cut short instead of the process, every later one fails with the reason, and the
// header figures read 0.
TEST_F(QuoteTableTest, WriterWhoseTableShrinksStopsWritingWithoutAFault) {
  for (const off_t keep : {off_t{0}, off_t{4096}}) {
    SCOPED_TRACE(keep);
    std::filesystem::remove(path_);
    std::string error;
    auto writer = QuoteTableWriter::Open(path_, 4000, &error);
    ASSERT_TRUE(writer) << error;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(writer->Put(MakeQuote('1', "C" + std::to_string(i), 1.0 + i), &error), 0);
    const int64_t record = writer->Locate('1', "C99", MakeQuote('1', "C99", 1.0), &error);
    ASSERT_EQ(record, 99);
    ASSERT_EQ(truncate(path_.c_str(), keep), 0);

    EXPECT_FALSE(writer->Update(record, MakeQuote('1', "C99", 2.0)));
    EXPECT_TRUE(writer->lost());
    error.clear();
    EXPECT_EQ(writer->Put(MakeQuote('1', "C1", 3.0), &error), -1);
    EXPECT_EQ(error, QuoteTableWriter::LostMessage());
    EXPECT_EQ(writer->Locate('1', "NEW", MakeQuote('1', "NEW", 3.0), &error), -1);
    EXPECT_EQ(writer->size(), 0u);
    EXPECT_EQ(writer->ChangeCounter(), 0u);
  }
}

// Record 0 of a table of capacity 10: the records start on the page after the header and index.
constexpr off_t kFirstRecordOffset = 8192;

void LeaveRecordOdd(const std::string& path, int record) {
  const uint64_t odd = 12345;
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &odd, sizeof(odd), kFirstRecordOffset + record * 512), static_cast<ssize_t>(sizeof(odd)));
  close(fd);
}

// A record left odd (mid-write) is missing. Without a live writer it is not waited for at all; with
// one it is waited for once, then known stuck; a new writer clears what a dead one left.
TEST_F(QuoteTableTest, RecordsLeftOddAreMissingAndWaitedForAtMostOnce) {
  std::string error;
  {
    auto writer = QuoteTableWriter::Open(path_, 10, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->Put(MakeQuote('1', "A", 1.0), &error), 0);
    ASSERT_EQ(writer->Put(MakeQuote('1', "B", 2.0), &error), 0);
  }
  LeaveRecordOdd(path_, 0);  // the writer died in the middle of A
  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  alignas(8) unsigned char image[kRecordSize];
  for (int cycle = 0; cycle < 50; ++cycle) EXPECT_FALSE(reader->Read('1', "A", image));
  EXPECT_TRUE(reader->Read('1', "B", image));
  EXPECT_EQ(reader->odd_record_waits(), 0u);  // no writer holds the table: nothing to wait for

  // A new writer clears the half-written record to an empty book.
  auto writer = QuoteTableWriter::Open(path_, 10, &error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(writer->cleared_records(), 1u);
  ASSERT_TRUE(reader->Read('1', "A", image));
  EXPECT_EQ(DecodeRecord(image).last, 0.0);
  EXPECT_EQ(DecodeRecord(image).ask[0], 0.0);
  EXPECT_EQ(DecodeRecord(image).bid_volume[0], 0);

  // While that writer lives, a record stuck odd is waited for once, then skipped.
  LeaveRecordOdd(path_, 1);
  for (int cycle = 0; cycle < 20; ++cycle) EXPECT_FALSE(reader->Read('1', "B", image));
  EXPECT_EQ(reader->odd_record_waits(), 1u);
  writer->Put(MakeQuote('1', "B", 2.5), &error);  // written again: readable again
  ASSERT_TRUE(reader->Read('1', "B", image));
  EXPECT_DOUBLE_EQ(DecodeRecord(image).last, 2.5);
}

using arbi::quote_record::kQuoteMissing;
using arbi::quote_record::kQuoteRead;
using arbi::quote_record::kQuoteUnchanged;
using arbi::quote_record::QuoteFields;
using arbi::quote_record::QuoteKey;

QuoteKey KeyOf(int market, const char* code) {
  QuoteKey key;
  key.market = market;
  key.code = code;
  return key;
}

// A batch answers what single reads answer, key by key; kept keys then skip what did not change,
// and a write, a wrong note or a new record is read again.
TEST_F(QuoteTableTest, BatchReadsAnswerAsSingleReadsAndSkipOnlyWhatDidNotChange) {
  std::string error;
  auto writer = QuoteTableWriter::Open(path_, 100, &error);
  ASSERT_TRUE(writer) << error;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(writer->Put(MakeQuote('1', "C" + std::to_string(i), 1.0 + i), &error), 0);
  ASSERT_EQ(writer->Put(MakeQuote('2', "C3", 7.5), &error), 0);
  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  const std::string too_long(kMaxCodeLength + 1, 'x');
  std::vector<QuoteKey> keys = {KeyOf('1', "C0"), KeyOf('1', "C19"), KeyOf('2', "C3"), KeyOf('1', "C3"),
                                KeyOf('3', "C3"), KeyOf('1', "NONE"), KeyOf('1', ""), KeyOf('1', nullptr),
                                KeyOf('1', too_long.c_str()), KeyOf('1', "NEW")};
  keys[3].hint = 3;    // a note naming another key's record (C2's)
  keys[0].hint = 999;  // a note past the published records
  std::vector<QuoteFields> out(keys.size());
  std::vector<unsigned char> found(keys.size(), 9);
  auto batch = [&] { return reader->ReadMany(keys.data(), keys.size(), out.data(), found.data()); };
  auto expect_as_single_reads = [&](const char* when) {
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(std::string(when) + " key " + std::to_string(i));
      alignas(8) unsigned char image[kRecordSize];
      const bool single = keys[i].code != nullptr && reader->Read(keys[i].market, keys[i].code, image);
      ASSERT_EQ(found[i] != kQuoteMissing, single);
      if (found[i] != kQuoteRead) continue;  // unchanged: out[i] was left as it was
      const QuoteUpdate q = DecodeRecord(image);
      EXPECT_EQ(out[i].last, q.last);
      for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(out[i].bid[n], q.bid[n]);
        EXPECT_EQ(out[i].ask[n], q.ask[n]);
        EXPECT_EQ(out[i].bid_volume[n], q.bid_volume[n]);
        EXPECT_EQ(out[i].ask_volume[n], q.ask_volume[n]);
      }
    }
  };
  EXPECT_EQ(batch(), 4u);
  const std::vector<unsigned char> first = {kQuoteRead,    kQuoteRead,    kQuoteRead,    kQuoteRead,    kQuoteMissing,
                                            kQuoteMissing, kQuoteMissing, kQuoteMissing, kQuoteMissing, kQuoteMissing};
  EXPECT_EQ(found, first);
  expect_as_single_reads("first");
  EXPECT_DOUBLE_EQ(out[2].last, 7.5);
  EXPECT_DOUBLE_EQ(out[3].last, 4.0);

  // Nothing written: every quote is the one read (out untouched); then one write, one new record.
  std::fill(out.begin(), out.end(), QuoteFields{});
  EXPECT_EQ(batch(), 4u);
  EXPECT_EQ(found, std::vector<unsigned char>(
                       {kQuoteUnchanged, kQuoteUnchanged, kQuoteUnchanged, kQuoteUnchanged, kQuoteMissing,
                        kQuoteMissing, kQuoteMissing, kQuoteMissing, kQuoteMissing, kQuoteMissing}));
  EXPECT_EQ(out[0].last, 0.0);
  ASSERT_EQ(writer->Put(MakeQuote('1', "C19", 0.25), &error), 0);
  ASSERT_EQ(writer->Put(MakeQuote('1', "NEW", 0.5), &error), 0);
  EXPECT_EQ(batch(), 5u);
  EXPECT_EQ(found[0], kQuoteUnchanged);
  EXPECT_EQ(found[1], kQuoteRead);
  EXPECT_DOUBLE_EQ(out[1].last, 0.25);
  EXPECT_EQ(found[9], kQuoteRead);
  EXPECT_DOUBLE_EQ(out[9].last, 0.5);

  // Notes of another key's record, or of nothing, are not trusted: read afresh.
  keys[2].hint = keys[1].hint;
  keys[2].sequence = keys[1].sequence;
  keys[2].update_time = keys[1].update_time;
  keys[0].hint = 0;
  EXPECT_EQ(batch(), 5u);
  EXPECT_EQ(found[2], kQuoteRead);
  EXPECT_EQ(found[0], kQuoteRead);
  expect_as_single_reads("after wrong notes");
}

// The notes of one table mean nothing in a table made again at the same place with the same records
// in the same order; a record left odd by a dead writer is missing at once; a table shrunk under the
// batch reads missing without a fault.
TEST_F(QuoteTableTest, BatchReadsOverARemadeTableAnOddRecordAndAShrunkTable) {
  std::string error;
  auto make = [&](double base) {
    std::filesystem::remove(path_);
    auto writer = QuoteTableWriter::Open(path_, 10, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->Put(MakeQuote('1', "A", base), &error), 0);
    ASSERT_EQ(writer->Put(MakeQuote('1', "B", base + 1), &error), 0);
  };
  make(1.0);
  std::vector<QuoteKey> keys = {KeyOf('1', "A"), KeyOf('1', "B")};
  std::vector<QuoteFields> out(2);
  std::vector<unsigned char> found(2);
  {
    auto reader = QuoteTableReader::Open(path_, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->ReadMany(keys.data(), 2, out.data(), found.data()), 2u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // another write time
  make(5.0);
  auto reader = QuoteTableReader::Open(path_, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->ReadMany(keys.data(), 2, out.data(), found.data()), 2u);
  EXPECT_EQ(found, std::vector<unsigned char>({kQuoteRead, kQuoteRead}));
  EXPECT_DOUBLE_EQ(out[0].last, 5.0);
  EXPECT_DOUBLE_EQ(out[1].last, 6.0);

  LeaveRecordOdd(path_, 0);  // the writer died in the middle of A
  EXPECT_EQ(reader->ReadMany(keys.data(), 2, out.data(), found.data()), 1u);
  EXPECT_EQ(found, std::vector<unsigned char>({kQuoteMissing, kQuoteUnchanged}));
  EXPECT_EQ(reader->odd_record_waits(), 0u);  // missing at once: no writer left to wait for

  ASSERT_EQ(truncate(path_.c_str(), 4096), 0);
  EXPECT_EQ(reader->ReadMany(keys.data(), 2, out.data(), found.data()), 0u);
  EXPECT_EQ(found, std::vector<unsigned char>({kQuoteMissing, kQuoteMissing}));
  std::string why;
  EXPECT_FALSE(reader->Intact(&why));
}

TEST(QuotesCsv, ReadsRowsAndSkipsMalformedOnesWithTheirLine) {
  std::vector<std::pair<QuoteUpdate, int>> rows;
  testing::internal::CaptureStderr();
  CsvReadResult r = ReadQuotesCsv("testdata/quotes.csv", [&](const QuoteUpdate& q, int line) {
    rows.emplace_back(q, line);
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(r.rows, 4);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_NE(err.find("testdata/quotes.csv:5:"), std::string::npos) << err;
  EXPECT_NE(err.find("testdata/quotes.csv:6:"), std::string::npos) << err;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].first.market, '1');
  EXPECT_EQ(rows[0].first.code, "510050");
  EXPECT_DOUBLE_EQ(rows[1].first.ask[4], 0.1240);
  EXPECT_EQ(rows[1].first.bid_volume[2], 13);
  EXPECT_EQ(rows[3].second, 8);  // the blank line still counts

  CsvReadResult missing = ReadQuotesCsv("testdata/no-such.csv", [](const QuoteUpdate&, int) {});
  EXPECT_FALSE(missing.opened);
}

// Rows that would publish impossible books are refused at the edge, with file, line and field.
TEST(QuotesCsv, RefusesNegativeOrNonFiniteFieldsAndDuplicateCodes) {
  std::vector<int> lines;
  testing::internal::CaptureStderr();
  CsvReadResult r = ReadQuotesCsv("testdata/quotes_bad_values.csv", [&](const QuoteUpdate& q, int line) {
    lines.push_back(line);
    if (q.code == "A" && q.market == '1') {
      EXPECT_DOUBLE_EQ(q.last, 1.0);  // the first row of A is the one kept
    }
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(lines, (std::vector<int>{2, 9}));
  EXPECT_EQ(r.skipped, 6);
  const std::vector<std::string> expected = {
      "quotes_bad_values.csv:3: row skipped: bid_price1 must be a finite number, 0 or more",
      "quotes_bad_values.csv:4: row skipped: ask_volume1 must be a finite number, 0 or more",
      "quotes_bad_values.csv:5: row skipped: last_price must be a finite number, 0 or more",
      "quotes_bad_values.csv:6: row skipped: ask_price2 must be a finite number, 0 or more",
      "quotes_bad_values.csv:7: row skipped: bid_price1 must be a finite number, 0 or more",
      "quotes_bad_values.csv:8: row skipped: duplicate of market 1 code A (line 2 kept)",
  };
  for (const auto& line : expected) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

}  // namespace
}  // namespace quotelink
