// OnStart and OnStop over the real libvantix.so and the fixture board of the registry tests.
#include "plugin/start_stop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "combination/arbitrage_combi_info.h"
#include "combination/refresh_thread.h"
#include "combination/test_host.h"

namespace {

using std::chrono::milliseconds;

size_t Queries(const TestHost& host) {
  size_t n = 0;
  for (const auto& line : host.LinesAt(0))
    if (line == "[update]开始调用GetOptionInfo") ++n;
  return n;
}

TEST(StartStopTest, StartLoadsTheBoardAndStopEndsTheRefreshThread) {
  // The test runs in combination/, beside the fixture.
  setenv("VANTIX_BOARD", "testdata/small_board.csv", 1);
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

// combination/ holds no if-config.xml: the session logs its failure and the registry still starts.
TEST(StartStopTest, UnreadableConfigurationStillStartsTheRegistry) {
  setenv("VANTIX_BOARD", "testdata/small_board.csv", 1);
  TestHost host;
  ASSERT_EQ(ArbiOnStart(), 0);
  bool session_error = false;
  for (const auto& line : host.LinesAt(3)) session_error |= line.rfind("[CQrySQL::", 0) == 0;
  EXPECT_TRUE(session_error);
  ArbiOnStop();
}

TEST(StartStopTest, MissingBoardFailsTheStart) {
  setenv("VANTIX_BOARD", "/nonexistent/option-board.csv", 1);
  TestHost host;
  EXPECT_EQ(ArbiOnStart(), -1);
  EXPECT_TRUE(host.Logged(3, "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=1"));
  ArbiOnStop();  // no thread was started: returns at once
}

}  // namespace
