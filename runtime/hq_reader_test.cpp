// CHQReader against the real libquotelink.so, against a missing library, and the test double hook.
#include "runtime/hq_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/quotelink/quote_table.h"
#include "runtime/host_services.h"

namespace {

// A host root interface that only offers the log service; it records every line.
class RecordingHost : public ILogService, public IProcessContext {
 public:
  // Created by NewMessage and deleted by its own Release, so it must live on the heap and not be
  // touched after that call.
  struct Message : ILogMessage {
    std::string text;
    void SetText(const char* t) override { text = t; }
    void SetContextValue(int) override {}
    int Release() override {
      delete this;
      return 0;
    }
  };
  // Any other name gets a null pointer and -1. The reference counts are constants because the
  // fixture owns the host, and a Release must not delete it.
  int QueryInterface(const char* name, IKnown** out) override {
    *out = std::string(name) == kLogServiceName ? static_cast<IKnown*>(static_cast<ILogService*>(this)) : nullptr;
    return *out != nullptr ? 0 : -1;
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }
  ILogMessage* NewMessage() override { return new Message(); }
  // The downcast holds because NewMessage hands out nothing but Message. A line is stored as
  // level, space, text, which is why the tests look for "3 " before an error text.
  int Write(int, int level, ILogMessage* message) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(level) + " " + static_cast<Message*>(message)->text);
    return 0;
  }
  int GetIdentifier() override { return 1; }

  // Counts exact matches of the whole line, level included. It takes the same lock as Write, as
  // lines may arrive from other threads.
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Puts a fresh recording host into the process's block for each test. The reader itself is not
// reset: Instance keeps the first one built, with whatever library it found. Each test therefore
// needs a process of its own, or the later ones would see the first one's library.
class HqReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessHostServices().root = static_cast<ILogService*>(&host);
    ProcessHostServices().process_context = &host;
  }
  // The host dies with the fixture while the block lives on, so the pointers are cleared first.
  void TearDown() override {
    ProcessHostServices().root = nullptr;
    ProcessHostServices().process_context = nullptr;
  }
  RecordingHost host;
};

TEST_F(HqReaderTest, MissingLibraryLogsOnceThenEveryReadSaysTheFunctionIsEmpty) {
  auto empty = std::filesystem::temp_directory_path() / ("hq_reader_empty_" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  // Must come before the first Instance call, since the library is looked for only while the
  // reader is built.
  setenv("ARBI_LIB_DIR", empty.c_str(), 1);
  QuoteSnapshot q;
  // A marker value: a failed read has to leave the caller's snapshot as it was.
  q.last = 42.0;
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("1", "10004001", &q));
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("1", "10004001", &q));
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("2", "159919", &q));
  EXPECT_EQ(q.last, 42.0);
  EXPECT_EQ(CHQReader::Instance()->quote_function(), nullptr);
  // Three reads share one construction, so the load error appears once and the empty-function line
  // three times.
  EXPECT_EQ(host.Count("3 Load quotelink.dll ERROR!"), 1);
  EXPECT_EQ(host.Count("3 ReadHQ取行情函数为空!"), 3);
  std::filesystem::remove_all(empty);
}

TEST_F(HqReaderTest, ReadsQuotesFromTheTableByOffsets) {
  // The process id keeps test processes that run at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("hq_reader_table_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string table = (dir / "quote-table.bin").string();
  std::string error;
  auto writer = quotelink::QuoteTableWriter::Open(table, 100, &error);
  ASSERT_TRUE(writer) << error;
  quotelink::QuoteUpdate u;
  u.market = '1';
  u.code = "10004001";
  u.last = 0.1235;
  // Each level gets its own values, so a wrong offset shows up. Level 4 has bid 0.1234 - 0.0004 =
  // 0.1230 and ask 0.1236 + 0.0004 = 0.1240; bid volume 2 is 12 and ask volume 4 is 24.
  for (int n = 0; n < 5; ++n) {
    u.bid[n] = 0.1234 - 0.0001 * n;
    u.ask[n] = 0.1236 + 0.0001 * n;
    u.bid_volume[n] = 10 + n;
    u.ask_volume[n] = 20 + n;
  }
  ASSERT_EQ(writer->Put(u, &error), 0) << error;
  // Set before the threads start, because the first of them to call Instance loads the library.
  setenv("QUOTELINK_TABLE", table.c_str(), 1);

  // Several threads asking at once get the one instance.
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<CHQReader*> seen;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      CHQReader* r = CHQReader::Instance();
      std::lock_guard<std::mutex> lock(m);
      seen.insert(r);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 1u);

  QuoteSnapshot q;
  ASSERT_TRUE(CHQReader::Instance()->ReadQuote("1", "10004001", &q));
  EXPECT_DOUBLE_EQ(q.last, 0.1235);
  EXPECT_DOUBLE_EQ(q.bid[4], 0.1230);
  EXPECT_DOUBLE_EQ(q.ask[4], 0.1240);
  EXPECT_EQ(q.bid_volume[2], 12);
  EXPECT_EQ(q.ask_volume[4], 24);
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("2", "10004001", &q));  // the market is the first character of market_no
  // An unknown code fails without touching q, which still holds the good quote for the byte
  // comparison below.
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("1", "10009999", &q));

  // Many at once through the library's batch export, answered as one by one.
  EXPECT_TRUE(CHQReader::Instance()->has_batch_function());
  QuoteKey keys[3];
  keys[0].market = '1', keys[0].code = "10004001";
  keys[1].market = '2', keys[1].code = "10004001";
  keys[2].market = '1', keys[2].code = "10009999";
  QuoteSnapshot many[3];
  // Starts at 9 so that an entry the batch leaves unwritten fails the checks.
  uint8_t found[3] = {9, 9, 9};
  CHQReader::Instance()->ReadQuotes(keys, 3, many, found);
  EXPECT_EQ(found[0], arbi::quote_record::kQuoteRead);
  EXPECT_EQ(found[1], arbi::quote_record::kQuoteMissing);
  EXPECT_EQ(found[2], arbi::quote_record::kQuoteMissing);
  EXPECT_EQ(std::memcmp(&many[0], &q, sizeof q), 0);

  // The table's change counter and write time come through the library.
  const uint64_t counter = CHQReader::Instance()->ChangeCounter();
  // One Put so far, so the counter stands at 1. The second Put below writes the same values and
  // still raises it to 2: it counts writes, not changed prices.
  EXPECT_EQ(counter, 1u);
  EXPECT_GT(CHQReader::Instance()->LastWriteMs(), 0);
  ASSERT_EQ(writer->Put(u, &error), 0) << error;
  EXPECT_EQ(CHQReader::Instance()->ChangeCounter(), counter + 1);
  // No line at all: the functions whose absence is logged were found, and a missing quote is not
  // logged as an error.
  EXPECT_TRUE(host.lines.empty()) << host.lines.front();
  std::filesystem::remove_all(dir);
}

// Missing init ends the constructor early, after the quote functions are bound, so reads go on
// working.
TEST_F(HqReaderTest, LibraryWithoutInitStillServesQuotes) {
  setenv("ARBI_LIB_DIR", QUOTELINK_WITHOUT_INIT_DIR, 1);
  QuoteSnapshot q;
  ASSERT_TRUE(CHQReader::Instance()->ReadQuote("1", "X", &q));
  EXPECT_DOUBLE_EQ(q.last, 3.25);
  EXPECT_FALSE(CHQReader::Instance()->ReadQuote("1", "Y", &q));
  // Without the batch export, a batch is read one by one.
  EXPECT_FALSE(CHQReader::Instance()->has_batch_function());
  // The missing code comes first, so the quote must land in many[1], at the index of its own key,
  // and not in the first free place.
  QuoteKey keys[2];
  keys[0].market = '1', keys[0].code = "Y";
  keys[1].market = '1', keys[1].code = "X";
  QuoteSnapshot many[2];
  uint8_t found[2] = {9, 9};
  CHQReader::Instance()->ReadQuotes(keys, 2, many, found);
  EXPECT_EQ(found[0], arbi::quote_record::kQuoteMissing);
  EXPECT_EQ(found[1], arbi::quote_record::kQuoteRead);
  EXPECT_DOUBLE_EQ(many[1].last, 3.25);
  EXPECT_NE(CHQReader::Instance()->second_quote_function(), nullptr);
  EXPECT_EQ(CHQReader::Instance()->ChangeCounter(), 0u);  // not exported: cannot tell, and no Error line
  EXPECT_EQ(host.Count("3 Get init ERROR!"), 1);
  // The init line is the only one, which shows that the absent optional exports are not reported.
  EXPECT_EQ(host.lines.size(), 1u);
}

}  // namespace
