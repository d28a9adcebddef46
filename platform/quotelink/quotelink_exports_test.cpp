// libquotelink.so as the plug-in sees it: loaded by name, reading a table that quote-feed wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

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
  EXPECT_EQ(hq('1', "510050"), nullptr);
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
