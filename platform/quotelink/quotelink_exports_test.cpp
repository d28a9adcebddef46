// libquotelink.so as the plug-in sees it: loaded by name, reading a table that quote-feed wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "arbi/quote_record_layout.h"
#include "platform/quotelink/quote_table.h"
#include "port/child_process.h"
#include "port/library.h"

namespace {

using HqFunc = const void* (*)(int, const char*);
using InitFunc = int (*)(void*);
using CounterFunc = uint64_t (*)();
using LastWriteFunc = int64_t (*)();

double DoubleAt(const void* record, size_t offset) {
  double v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
  return v;
}
int32_t IntAt(const void* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
  return v;
}

TEST(QuotelinkLibrary, ServesTheQuotesThatQuoteFeedLoaded) {
  auto dir = std::filesystem::temp_directory_path() / ("quotelink_exports_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string table = (dir / "quote-table.bin").string();
  std::string feed = QUOTE_FEED_PATH;
  auto run = port::RunAndCapture({feed, "load", "testdata/quotes.csv", "--table", table, "--capacity", "1000"});
  EXPECT_EQ(run.exit_code, 1) << run.output;  // two malformed rows in the fixture
  EXPECT_NE(run.output.find("4 rows written"), std::string::npos) << run.output;
  setenv("QUOTELINK_TABLE", table.c_str(), 1);

  void* lib = port::LoadLibrary("quotelink.dll");
  ASSERT_NE(lib, nullptr) << port::LastLoadErrorText();
  auto init = reinterpret_cast<InitFunc>(port::GetProcAddress(lib, "init"));
  auto hq = reinterpret_cast<HqFunc>(port::GetProcAddress(lib, "getRealHq"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(hq, nullptr);
  ASSERT_NE(port::GetProcAddress(lib, "getRealGzHq"), nullptr);
  EXPECT_EQ(init(nullptr), 0);
  auto counter = reinterpret_cast<CounterFunc>(port::GetProcAddress(lib, "getChangeCounter"));
  auto last_write = reinterpret_cast<LastWriteFunc>(port::GetProcAddress(lib, "getLastWriteMs"));
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(last_write, nullptr);
  const uint64_t loaded = counter();
  EXPECT_EQ(loaded, 4u);  // four rows written
  EXPECT_GT(last_write(), 0);

  const void* rec = hq('1', "10004001");
  ASSERT_NE(rec, nullptr);
  EXPECT_DOUBLE_EQ(DoubleAt(rec, 182), 0.1235);
  EXPECT_DOUBLE_EQ(DoubleAt(rec, 274), 0.1234);
  EXPECT_DOUBLE_EQ(DoubleAt(rec, 354 + 8 * 4), 0.1240);
  EXPECT_EQ(IntAt(rec, 434 + 4 * 2), 13);
  EXPECT_EQ(IntAt(rec, 474 + 4 * 4), 25);
  EXPECT_DOUBLE_EQ(DoubleAt(hq('2', "10004001"), 182), 0.5);
  EXPECT_EQ(hq('1', "10004002"), nullptr);  // its row was malformed
  EXPECT_EQ(hq('1', nullptr), nullptr);

  // Each thread has its own record buffer (the same thread's next call reuses it).
  rec = hq('1', "10004001");
  const void* other = nullptr;
  std::thread([&] { other = hq('1', "510050"); }).join();
  EXPECT_NE(other, rec);
  EXPECT_DOUBLE_EQ(DoubleAt(rec, 182), 0.1235);

  // Many quotes in one call, answered as the single lookups answer them.
  using BatchFunc = int (*)(arbi::quote_record::QuoteKey*, int, arbi::quote_record::QuoteFields*, unsigned char*);
  auto batch = reinterpret_cast<BatchFunc>(port::GetProcAddress(lib, "getRealHqBatch"));
  ASSERT_NE(batch, nullptr);
  arbi::quote_record::QuoteKey keys[3];
  keys[0].market = '1', keys[0].code = "10004001";
  keys[1].market = '1', keys[1].code = "10004002";
  keys[2].market = '2', keys[2].code = "10004001";
  arbi::quote_record::QuoteFields quotes[3];
  unsigned char found[3] = {};
  EXPECT_EQ(batch(keys, 3, quotes, found), 2);
  EXPECT_EQ(found[0], arbi::quote_record::kQuoteRead);
  EXPECT_EQ(found[1], arbi::quote_record::kQuoteMissing);
  EXPECT_EQ(found[2], arbi::quote_record::kQuoteRead);
  EXPECT_DOUBLE_EQ(quotes[0].last, 0.1235);
  EXPECT_DOUBLE_EQ(quotes[0].ask[4], 0.1240);
  EXPECT_EQ(quotes[0].ask_volume[4], 25);
  EXPECT_DOUBLE_EQ(quotes[2].last, 0.5);
  EXPECT_EQ(batch(keys, 3, quotes, found), 2);
  EXPECT_EQ(found[0], arbi::quote_record::kQuoteUnchanged);
  EXPECT_EQ(batch(nullptr, 3, quotes, found), -1);
  EXPECT_EQ(batch(keys, 0, nullptr, nullptr), 0);

  // A table recreated under the same name is picked up (lookups check about once a second; init at once).
  std::filesystem::remove(table);
  {
    std::string error;
    auto writer = quotelink::QuoteTableWriter::Open(table, 10, &error);
    ASSERT_TRUE(writer) << error;
    quotelink::QuoteUpdate q;
    q.market = '1';
    q.code = "10004001";
    q.last = 0.7777;
    ASSERT_EQ(writer->Put(q, &error), 0) << error;
  }
  EXPECT_EQ(init(nullptr), 0);
  ASSERT_NE(hq('1', "10004001"), nullptr);
  EXPECT_DOUBLE_EQ(DoubleAt(hq('1', "10004001"), 182), 0.7777);
  EXPECT_GT(counter(), loaded);  // a replaced table never makes the counter repeat an old value
  EXPECT_EQ(batch(keys, 3, quotes, found), 1);  // the kept notes were the old table's
  EXPECT_EQ(found[0], arbi::quote_record::kQuoteRead);
  EXPECT_DOUBLE_EQ(quotes[0].last, 0.7777);
  EXPECT_EQ(found[2], arbi::quote_record::kQuoteMissing);
  EXPECT_EQ(hq('1', "510050"), nullptr);
  std::filesystem::remove_all(dir);
}

std::string QuotesCsv(const std::vector<std::pair<std::string, double>>& rows) {
  std::string text =
      "market_no,stock_code,last_price,bid_price1,bid_price2,bid_price3,bid_price4,bid_price5,ask_price1,"
      "ask_price2,ask_price3,ask_price4,ask_price5,bid_volume1,bid_volume2,bid_volume3,bid_volume4,bid_volume5,"
      "ask_volume1,ask_volume2,ask_volume3,ask_volume4,ask_volume5\n";
  for (const auto& [code, last] : rows) {
    text += "1," + code + "," + std::to_string(last) + ",0.1,0,0,0,0,0.2,0,0,0,0,1,0,0,0,0,1,0,0,0,0\n";
  }
  return text;
}

// What a fresh scanner or worker thread sees: threads that look up only a few quotes each.
double LastSeenByANewThread(HqFunc hq, const char* code) {
  double last = -1.0;
  std::thread([&] {
    const void* rec = hq('1', code);
    if (rec != nullptr) last = DoubleAt(rec, 182);
  }).join();
  return last;
}

// The feed restarting on a new file, a load replacing the table, a truncation or a copy over it in
// place: every caller (short-lived threads included) follows without init, and nothing faults.
TEST(QuotelinkLibrary, FollowsTheTableThroughReplacementTruncationAndLoads) {
  auto dir = std::filesystem::temp_directory_path() / ("quotelink_follow_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string table = (dir / "quote-table.bin").string();
  const std::string feed = QUOTE_FEED_PATH;
  auto load = [&](const std::vector<std::pair<std::string, double>>& rows) {
    const std::string csv = (dir / "quotes.csv").string();
    std::ofstream(csv) << QuotesCsv(rows);
    auto run = port::RunAndCapture({feed, "load", csv, "--table", table});
    ASSERT_EQ(run.exit_code, 0) << run.output;
  };
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(450)); };  // two check periods
  load({{"A", 1.0}, {"B", 2.0}});
  setenv("QUOTELINK_TABLE", table.c_str(), 1);
  void* lib = port::LoadLibrary("quotelink.dll");
  ASSERT_NE(lib, nullptr) << port::LastLoadErrorText();
  auto init = reinterpret_cast<InitFunc>(port::GetProcAddress(lib, "init"));
  auto hq = reinterpret_cast<HqFunc>(port::GetProcAddress(lib, "getRealHq"));
  EXPECT_EQ(init(nullptr), 0);
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "B"), 2.0);

  // A load is a snapshot: B, absent from the new file, is gone.
  load({{"A", 1.5}});
  settle();
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "A"), 1.5);
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "B"), -1.0);

  // The feed restarts on a new file (rm, then a new table).
  std::filesystem::remove(table);
  load({{"A", 3.0}});
  settle();
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "A"), 3.0);

  // Truncated in place: no quotes (and no SIGBUS), until a complete table is there again.
  testing::internal::CaptureStderr();
  ASSERT_EQ(truncate(table.c_str(), 4096), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hq('1', "A"), nullptr);
  settle();
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "A"), -1.0);
  std::filesystem::remove(table);
  load({{"A", 4.0}});
  settle();
  EXPECT_DOUBLE_EQ(LastSeenByANewThread(hq, "A"), 4.0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("shrank"), std::string::npos) << err;
  std::filesystem::remove_all(dir);
}

TEST(QuotelinkLibrary, MissingTableMeansNoQuotes) {
  setenv("QUOTELINK_TABLE", "/nonexistent-dir/quote-table.bin", 1);
  void* lib = port::LoadLibrary("quotelink.dll");
  ASSERT_NE(lib, nullptr) << port::LastLoadErrorText();
  auto init = reinterpret_cast<InitFunc>(port::GetProcAddress(lib, "init"));
  auto hq = reinterpret_cast<HqFunc>(port::GetProcAddress(lib, "getRealHq"));
  EXPECT_NE(init(nullptr), 0);
  EXPECT_EQ(hq('1', "10004001"), nullptr);
  EXPECT_EQ(reinterpret_cast<CounterFunc>(port::GetProcAddress(lib, "getChangeCounter"))(), 0u);
  EXPECT_EQ(reinterpret_cast<LastWriteFunc>(port::GetProcAddress(lib, "getLastWriteMs"))(), 0);
}

}  // namespace
