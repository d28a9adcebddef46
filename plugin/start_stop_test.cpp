// OnStart and OnStop over the real libvantix.so and the fixture board of the registry tests.
#include "plugin/start_stop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "combination/arbitrage_combi_info.h"
#include "combination/refresh_thread.h"
#include "combination/test_host.h"
#include "database/config_file_replace.h"
#include "arbi/password_cipher.h"
#include "platform/dbgate/test_database.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A working directory with if-config.xml and a SQLite trading database the two-stage login accepts,
// entered for the test; the board is the registry tests' fixture.
class WorkingDirectory {
 public:
  WorkingDirectory() {
    const fs::path board = fs::absolute("testdata/small_board.csv");
    setenv("VANTIX_BOARD", board.c_str(), 1);
    dir_ = fs::temp_directory_path() / ("start_stop_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~WorkingDirectory() {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  // The database with its logins and an if-config.xml naming it; `password` is the limited login's
  // password as the file holds it (plaintext is enciphered and written back at the first connect).
  void WriteDatabaseAndConfig(const std::string& password = "probe-pw") {
    std::string cipher;
    ASSERT_EQ(password_cipher::Encipher("k3y", "Big$ecret", &cipher), 0);
    const std::string db = (dir_ / "trade.db").string();
    std::ofstream(dir_ / "fixture.sql") << "INSERT INTO v$instance VALUES ('orcl', '10.2.0.1.0');\n"
                                        << "INSERT INTO qzuserpassword VALUES (5, 'trader', '" << cipher << "');\n";
    std::string error;
    ASSERT_EQ(dbgate::testing::CreateDatabase(db, {(dir_ / "fixture.sql").string()}, error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db, "probe", "probe-pw", 'L', error), 0) << error;
    ASSERT_EQ(dbgate::testing::AddLogin(db, "trader", "Big$ecret", 'P', error), 0) << error;
    std::ofstream(dir_ / "if-config.xml") << "<if-config>\n<db>\n<dbname>sqlite:" << db
                                          << "</dbname>\n<username>probe</username>\n<password>" << password
                                          << "</password>\n<encryptkey>k3y</encryptkey>\n</db>\n<log>\n"
                                          << "<loglevel>0</loglevel>\n</log>\n</if-config>\n";
  }

 private:
  fs::path dir_;
  fs::path previous_;
};

size_t Queries(const TestHost& host) {
  size_t n = 0;
  for (const auto& line : host.LinesAt(0))
    if (line == "[update]开始调用GetOptionInfo") ++n;
  return n;
}

TEST(StartStopTest, StartLoadsTheBoardAndStopEndsTheRefreshThread) {
  if (std::getenv("ARBI_LIB_DIR") == nullptr) GTEST_SKIP() << "ARBI_LIB_DIR not set: no libdbgate.so to log in with";
  WorkingDirectory work;
  work.WriteDatabaseAndConfig();
  TestHost host;
  SetRefreshClockForTest([] { return 130000; }, milliseconds(1));

  ASSERT_EQ(ArbiOnStart(), 0);
  {
    CArbitrageCombiInfo* registry = CArbitrageCombiInfo::Instance();
    auto lock = registry->ReadLock();
    EXPECT_EQ(registry->vertical_list().size(), 17u);
  }
  while (Queries(host) < 3) std::this_thread::yield();  // the thread rebuilds inside the window

  ArbiOnStop();
  EXPECT_FALSE(CArbitrageCombiInfo::Instance()->refresh_flag());
  const size_t after_stop = Queries(host);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Queries(host), after_stop);
}

// Without its database settings every database function would answer empty for good: the plug-in
// refuses to start (the host then exits non-zero), and the registry is not loaded.
TEST(StartStopTest, MissingOrUnwritableConfigurationRefusesTheStart) {
  WorkingDirectory work;
  TestHost host;
  struct Case {
    const char* what;
    bool write_config;
    bool write_fails;
  };
  const Case cases[] = {
      {"no if-config.xml", false, false},
      {"a plaintext password that cannot be written back", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.write_config) work.WriteDatabaseAndConfig("probe-pw");
    config_file_testing::SetWriteOpenFailure(c.write_fails);
    host.ClearLines();
    EXPECT_EQ(ArbiOnStart(), -1);
    config_file_testing::SetWriteOpenFailure(false);
    bool refused = false;
    for (const auto& line : host.LinesAt(3)) refused |= line.rfind("[OnStart]the database settings could not be read from ", 0) == 0;
    EXPECT_TRUE(refused);
    EXPECT_EQ(Queries(host), 0u);  // the board was never asked for
  }
}

TEST(StartStopTest, MissingBoardFailsTheStart) {
  if (std::getenv("ARBI_LIB_DIR") == nullptr) GTEST_SKIP() << "ARBI_LIB_DIR not set: no libdbgate.so to log in with";
  WorkingDirectory work;
  work.WriteDatabaseAndConfig();
  setenv("VANTIX_BOARD", "/nonexistent/option-board.csv", 1);
  TestHost host;
  EXPECT_EQ(ArbiOnStart(), -1);
  EXPECT_TRUE(host.Logged(3, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=1"));
  ArbiOnStop();  // no thread was started: returns at once
}

}  // namespace
