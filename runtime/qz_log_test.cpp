/*
 * Runs the log writer against a fake host and a tick that moves only when a test moves it. The
 * fixture gives a test its own directory; the test writes the configuration there before it
 * creates the writer, because the constructor already reads it. A FakeLogHost has to be alive
 * while lines are written, or there is no root interface and a write answers -1. The results are
 * then read from the lines the fake recorded, or from the last-resort file.
 */
#include "runtime/qz_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/qz_log_fake_host.h"

namespace fs = std::filesystem;

namespace {

// Global because TickSource is a plain function pointer and cannot capture; atomic because the
// two-thread test reads it from both.
std::atomic<uint32_t> g_tick{1000};
uint32_t FakeTick() { return g_tick.load(); }

class QzLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/qz_log_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    config_ = (dir_ / "if-config.xml").string();
    g_tick = 1000;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // writer reads it.
  void WriteConfig(const std::string& text) { std::ofstream(config_, std::ios::binary) << text; }
  void WriteLevel(const char* level) {
    WriteConfig(std::string("<if-config><log><loglevel>") + level + "</loglevel></log></if-config>");
  }

  // Writes one line at each of the four levels and answers which ones reached the host.
  std::string LevelsWritten(CQZLog* log) {
    // Destroyed before the new one is made: assigning alone would build the new host first, and
    // the old one's destructor would then clear the pointers just installed.
    host_.reset();
    host_ = std::make_unique<FakeLogHost>();
    qzWriteDebug(log, "d");
    qzWriteInfo(log, "i");
    qzWriteWarn(log, "w");
    qzWriteError(log, "e");
    std::string seen;
    for (const auto& line : host_->Lines()) seen += line.text;
    return seen;
  }

  fs::path dir_;
  std::string config_;
  std::unique_ptr<FakeLogHost> host_;
};

TEST_F(QzLogTest, ThresholdFromFileDropsLowerLevels) {
  struct Case {
    const char* file;
    const char* written;
  } cases[] = {
      {"<if-config><log><loglevel>2</loglevel></log></if-config>", "we"},
      {"<if-config><log><loglevel>0</loglevel></log></if-config>", "diwe"},
      {"<if-config><log><loglevel>9</loglevel></log></if-config>", ""},
      {"<if-config><db/></if-config>", "e"},                                   // no log section: 3
      {"<other><log><loglevel>0</loglevel></log></other>", "e"},               // wrong root: stays 3
      {"<if-config><log><loglevel>1</loglevel></log>", "e"},                   // malformed: 3
  };
  // The result lists lines in writing order, so threshold 2 gives "we"; 9 lies above all four
  // levels and gives nothing.
  for (const auto& c : cases) {
    WriteConfig(c.file);
    auto log = CQZLog::CreateForTest(config_, &FakeTick);
    EXPECT_EQ(LevelsWritten(log.get()), c.written) << c.file;
  }
}

TEST_F(QzLogTest, LineCarriesLevelTextAndContext) {
  WriteLevel("0");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;
  EXPECT_EQ(qzWriteWarn(log.get(), "[X::Y]%s=%d", "count", 7), 0);
  EXPECT_EQ(qzWriteUnconditional(log.get(), "always"), 0);
  auto lines = host.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].text, "[X::Y]count=7");
  EXPECT_EQ(lines[0].context, 42);
  EXPECT_EQ(lines[1].level, 4);
  EXPECT_EQ(host.live_messages(), 0);
}

TEST_F(QzLogTest, ThresholdReloadsAfterTenSecondsOnly) {
  WriteLevel("3");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;
  WriteLevel("0");
  // One tick short: 10999 - 1000 is 9999, below the 10000 needed; the next step makes it due.
  g_tick += 9999;
  qzWriteDebug(log.get(), "early");
  EXPECT_TRUE(host.Lines().empty());
  g_tick += 1;
  qzWriteDebug(log.get(), "due");
  ASSERT_EQ(host.Lines().size(), 1u);
  EXPECT_EQ(host.Lines()[0].text, "due");

  // Without a log section the next reload falls back to 3; the tick count may wrap meanwhile.
  WriteConfig("<if-config><db/></if-config>");
  // Far more than 10 s on, so the reload runs before the line is judged: at 3 the Debug line is
  // dropped and the count stays 1.
  g_tick = 0xFFFFFFF0u;
  qzWriteDebug(log.get(), "wrapped");
  EXPECT_EQ(log->Level(), 3);
  EXPECT_EQ(host.Lines().size(), 1u);
  WriteLevel("1");
  // The tick becomes 9984, a smaller number than the last reload's, yet the unsigned difference is
  // 10000.
  g_tick += 10000;  // wraps past zero
  qzWriteInfo(log.get(), "after wrap");
  EXPECT_EQ(log->Level(), 1);
  EXPECT_EQ(host.Lines().back().text, "after wrap");
}

// A test's own threshold holds across the reloads that would put the file's back.
TEST_F(QzLogTest, ATestsThresholdOutlastsTheReloads) {
  WriteLevel("3");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;
  log->SetLevelForTest(0);
  for (int reload = 0; reload < 3; ++reload) {
    g_tick += 10000;
    qzWriteDebug(log.get(), "kept");
  }
  EXPECT_EQ(log->Level(), 0);
  EXPECT_EQ(host.Lines().size(), 3u);
}

TEST_F(QzLogTest, MissingHostPartsAnswerMinusOne) {
  WriteLevel("0");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  // No root interface yet: every write, dropped or not, answers -1.
  EXPECT_EQ(qzWriteDebug(log.get(), "x"), -1);
  EXPECT_EQ(qzWriteError(log.get(), "x"), -1);
  {
    FakeLogHost host;
    host.OfferService(false);
    EXPECT_EQ(qzWriteError(log.get(), "x"), -1);
    host.OfferService(true);
    // A missing context is noticed only after the message exists, so live_messages checks that it
    // is still released.
    ProcessHostServices().process_context = nullptr;
    EXPECT_EQ(qzWriteError(log.get(), "x"), -1);
    EXPECT_TRUE(host.Lines().empty());
    EXPECT_EQ(host.live_messages(), 0);
  }
  EXPECT_EQ(qzWriteError(nullptr, "x"), -1);
}

TEST_F(QzLogTest, FailingWriteIsReportedAtLevelFourThenInErrorFile) {
  WriteLevel("0");
  const std::string error_file = (dir_ / "AsArError.log").string();
  setenv("ARBI_ERROR_LOG", error_file.c_str(), 1);
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;

  host.ThrowOnWriteBelow(4);
  // The warning throws, the level-4 report passes, and its 0 is what the caller gets.
  EXPECT_EQ(qzWriteWarn(log.get(), "lost"), 0);
  ASSERT_EQ(host.Lines().size(), 1u);
  EXPECT_EQ(host.Lines()[0].level, 4);
  EXPECT_EQ(host.Lines()[0].text, "[qzWriteWarn]发生错误！");
  EXPECT_FALSE(fs::exists(error_file));

  // Now the report throws as well, so each of the two calls leaves one line in the file.
  host.ThrowOnWriteBelow(5);
  EXPECT_EQ(qzWriteDebug(log.get(), "lost"), -1);
  EXPECT_EQ(qzWriteError(log.get(), "lost"), -1);
  EXPECT_EQ(host.live_messages(), 0);
  std::ifstream in(error_file, std::ios::binary);
  std::string line;
  int count = 0;
  const std::string tail = std::string("   ") + "写日志异常！";
  while (std::getline(in, line)) {
    ++count;
    // "0" + "YYYY-MM-DD hh:mm:ss " + "  " + text
    ASSERT_EQ(line.size(), 1 + 19 + tail.size()) << line;
    // Index 0 is the extra zero, 1 to 4 the year, 5 the dash, 12 and 13 the hour, 14 the colon.
    EXPECT_EQ(line[0], '0');
    EXPECT_EQ(line[5], '-');
    EXPECT_EQ(line[14], ':');
    EXPECT_EQ(line.substr(20), tail);
  }
  EXPECT_EQ(count, 2);
  unsetenv("ARBI_ERROR_LOG");
}

TEST_F(QzLogTest, OverlongLineIsCutAtBufferSize) {
  WriteLevel("0");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;
  // 2097152 characters, more than the 1572864-byte limit; the 5000 below outgrow only the
  // 2048-byte stack buffer and arrive whole.
  std::string huge(2 * 1024 * 1024, 'z');
  qzWriteInfo(log.get(), "%s", huge.c_str());
  qzWriteInfo(log.get(), "%s", huge.substr(0, 5000).c_str());
  ASSERT_EQ(host.Lines().size(), 2u);
  EXPECT_EQ(host.Lines()[0].text.size(), CQZLog::kMaxLineBytes - 1);
  EXPECT_EQ(host.Lines()[1].text.size(), 5000u);
}

TEST_F(QzLogTest, LongLinesOfTwoThreadsNeverMix) {
  WriteLevel("0");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  FakeLogHost host;
  constexpr int kLines = 40;
  constexpr std::size_t kLength = 200000;
  auto writer = [&](char fill) {
    const std::string body(kLength, fill);
    // The first character comes from %c and the rest from the body, so an unmixed line is one
    // letter repeated 200001 times.
    for (int i = 0; i < kLines; ++i) qzWriteInfo(log.get(), "%c%s", fill, body.c_str());
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  auto lines = host.Lines();
  ASSERT_EQ(lines.size(), 2u * kLines);
  for (const auto& line : lines) {
    ASSERT_EQ(line.text.size(), kLength + 1);
    EXPECT_EQ(line.text.find_first_not_of(line.text[0]), std::string::npos);
  }
}

TEST_F(QzLogTest, PerformanceSettingsAndTestPathReadAtConstruction) {
  WriteConfig(
      "<if-config><log><loglevel>1</loglevel><peropen>1</peropen><perfile>perf.log</perfile>"
      "<testpath>/data/t</testpath></log></if-config>");
  auto log = CQZLog::CreateForTest(config_, &FakeTick);
  EXPECT_EQ(log->Level(), 1);
  EXPECT_TRUE(log->Performance().enabled);
  EXPECT_EQ(log->Performance().file, "perf.log");
  EXPECT_EQ(log->TestPath(), "/data/t");
}

TEST(QzLogInstance, OneInstanceForAllThreads) {
  CQZLog* seen[4] = {};
  std::thread threads[4];
  // The index is copied since the loop changes it; each thread writes its own slot, and the joins
  // come before the slots are read.
  for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = CQZLog::Instance(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
