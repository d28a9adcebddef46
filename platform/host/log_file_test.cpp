/*
 * Checks rotation, appending, reopening and concurrent writes on real files, then reads the
 * results back from disk. The fixture gives each test an empty directory and removes it
 * afterwards. The files can be read while the log is still open because `Write` flushes each time.
 */
#include "platform/host/log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives the whole file as bytes; a file that does not exist reads as empty text.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("arbi_log_file_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "host.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(LogFileTest, RotatesBySizeKeepingTheNewestFiles) {
  arbihost::LogFile log(path_, 100, 2);
  ASSERT_TRUE(log.Open());
  const std::string line(39, 'x');  // 40 bytes with its line end: two fit in 100, the third rotates
  // The digit replaces one "x", so a line is 1 + 38 + 1 = 40 bytes and its first character tells
  // which write it was.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(log.Write(std::to_string(i) + line.substr(1) + "\n"));
  // 0,1 | 2,3 | 4,5 | 6 : the file holds 6, .1 holds 4 and 5, .2 holds 2 and 3, the oldest are gone.
  EXPECT_EQ(Slurp(path_).substr(0, 1), "6");
  EXPECT_EQ(Slurp(path_ + ".1").size(), 80u);
  EXPECT_EQ(Slurp(path_ + ".1").substr(0, 1), "4");
  EXPECT_EQ(Slurp(path_ + ".2").substr(0, 1), "2");
  EXPECT_FALSE(fs::exists(path_ + ".3"));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_LE(fs::file_size(entry.path()), 100u) << entry.path();
  }
}

TEST_F(LogFileTest, ALimitOfZeroNeverRotatesAndAnExistingFileIsAppendedTo) {
  std::ofstream(path_) << "before\n";
  arbihost::LogFile log(path_, 0, 5);
  ASSERT_TRUE(log.Open());
  for (int i = 0; i < 100; ++i) log.Write("a line of the log\n");
  EXPECT_EQ(Slurp(path_).rfind("before\n", 0), 0u);
  // 7 bytes were there before, and each of the 100 lines has 18 with its line end.
  EXPECT_EQ(Slurp(path_).size(), 7u + 100u * 18u);
  EXPECT_FALSE(fs::exists(path_ + ".1"));
}

TEST_F(LogFileTest, ReopenStartsANewFileAfterTheOldOneWasMovedAway) {
  arbihost::LogFile log(path_, 0, 5);
  ASSERT_TRUE(log.Open());
  log.Write("first\n");
  fs::rename(path_, path_ + ".old");  // what logrotate does before it sends SIGHUP
  // A rename changes the name only; the open stream stays with the same file until `Reopen`.
  log.Write("second\n");              // still into the moved file
  ASSERT_TRUE(log.Reopen());
  log.Write("third\n");
  EXPECT_EQ(Slurp(path_ + ".old"), "first\nsecond\n");
  EXPECT_EQ(Slurp(path_), "third\n");
}

TEST_F(LogFileTest, LinesOfManyThreadsNeverInterleave) {
  // The threads write 4 * 200 lines of 31 bytes, 24800 in all, so rotation happens many times
  // while they compete. Older lines are dropped, which is why the test checks the shape of lines
  // and not their number.
  arbihost::LogFile log(path_, 4096, 3);
  ASSERT_TRUE(log.Open());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      // One letter per thread: a line mixed from two writers would show a second letter or a wrong
      // length.
      const std::string line = std::string(30, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < 200; ++i) log.Write(line);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& name : {path_, path_ + ".1", path_ + ".2"}) {
    std::istringstream in(Slurp(name));
    std::string line;
    while (std::getline(in, line)) {
      ASSERT_EQ(line.size(), 30u) << name;
      EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << name << ": " << line;
    }
  }
}

}  // namespace
