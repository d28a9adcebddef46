/*
 * Exercises the refresh thread at two levels: RefreshThread alone, with lambdas for its clock and
 * rebuild, and the whole monitor through initStkoptArbiMonitor and StopStkoptArbiMonitor with a
 * registry on a fake library. The fake's query is a plain function, so its reply, failure switch
 * and call count are globals that must be set before the monitor starts. The same holds for the
 * clock given to SetRefreshClockForTest, which the next start picks up. Each registry test stops
 * the monitor before its registry and host go out of scope.
 */
#include "combination/refresh_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "combination/arbitrage_combi_info.h"
#include "combination/test_host.h"
#include "platform/vantix/board_csv.h"
#include "platform/vantix/board_pack.h"
#include "runtime/qz_log.h"

namespace {

using std::chrono::milliseconds;

// Each window is probed at the second before it opens, at its first and last second, and at the
// second after it closes.
TEST(RefreshThreadTest, WindowBoundaries) {
  struct Case {
    int hhmmss;
    bool rebuild;
  };
  // The second window crosses an hour. Integer order still works there, since HHMMSS grows with
  // the time of day: 125959 is followed by 130000.
  const Case cases[] = {
      {91400, false}, {91401, true},   {91405, true},   {91959, true},   {92000, false},
      {125900, false}, {125901, true}, {130000, true},  {130459, true},  {130500, false},
      {100000, false}, {0, false},     {235959, false},
  };
  // The streamed time tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(InRefreshWindow(c.hhmmss), c.rebuild) << c.hhmmss;
}

// A scripted clock: the thread reads one time per cycle and rebuilds only inside the windows.
TEST(RefreshThreadTest, RebuildsOncePerCycleInsideAWindow) {
  // Nine readings, of which 91401, 91959, 125901 and 130459 lie in a window; the others sit just
  // outside or far from one.
  const std::vector<int> times = {100000, 91400, 91401, 91959, 92000, 125900, 125901, 130459, 130500};
  std::atomic<size_t> next{0};
  std::vector<int> rebuilt;  // written by the refresh thread only, read after it ended
  // A plain int is enough: the clock writes it and the rebuild reads it, both on the refresh
  // thread.
  int now = 0;
  RefreshThread::Options options;
  // Turns false once the ninth time has been read. As it is tested before every cycle, the clock
  // below never indexes past the end.
  options.running = [&] { return next.load() < times.size(); };
  options.rebuild = [&] { rebuilt.push_back(now); };
  options.period = milliseconds(0);
  options.clock = [&] {
    now = times[next.load()];
    next.fetch_add(1);
    return now;
  };
  // Declared after the variables its lambdas refer to, so it is destroyed, and thereby stopped,
  // before them.
  RefreshThread thread(options);
  ASSERT_EQ(thread.Start(), 0);
  while (next.load() < times.size()) std::this_thread::yield();
  // The count reaches nine while the last cycle may still be running. Stop joins the thread, and
  // only then may `rebuilt` be read here.
  thread.Stop();
  EXPECT_EQ(rebuilt, (std::vector<int>{91401, 91959, 125901, 130459}));
}

TEST(RefreshThreadTest, StopWakesASleepingThread) {
  std::promise<void> first_cycle;
  std::atomic<int> cycles{0};
  RefreshThread::Options options;
  options.running = [] { return true; };
  options.clock = [&] {
    // Guarded by the count because a promise accepts a value once; a second set_value would throw.
    if (cycles.fetch_add(1) == 0) first_cycle.set_value();
    return 100000;
  };
  options.rebuild = [] {};
  options.period = milliseconds(3600 * 1000);  // an hour: only a wake-up can end the sleep
  RefreshThread thread(options);
  ASSERT_EQ(thread.Start(), 0);
  first_cycle.get_future().wait();
  // The first clock read has already happened, so the count is 1 even if Stop comes before the
  // thread reaches its sleep.
  thread.Stop();
  EXPECT_EQ(cycles.load(), 1);
}

// The registry's vantix double counts its GetOptionInfo calls.
std::atomic<int> g_queries{0};
// Handed out by address below, so it must not change while a refresh thread runs.
std::vector<unsigned char> g_reply;
bool g_fail = false;

// The call itself returns 0 even when g_fail is set. The failure is carried by the return code 4
// and the null buffer, and that 4 reappears in the log line the last test expects.
int CountingGetOptionInfo(const char*, void** buffer, int* length, int* return_code) {
  g_queries.fetch_add(1);
  *buffer = g_fail ? nullptr : g_reply.data();
  *length = static_cast<int>(g_reply.size());
  *return_code = g_fail ? 4 : 0;
  return 0;
}
int NoInit(IKnown*) { return 0; }

// Accepts any library path and uses its own address as a non-null handle. Only the two symbols
// answered here resolve; others give null.
class CountingLoader final : public LibraryLoader {
 public:
  void* Load(const std::string&) override { return this; }
  void* Resolve(void*, const char* symbol) override {
    const std::string s = symbol;
    if (s == "GetOptionInfo") return reinterpret_cast<void*>(&CountingGetOptionInfo);
    if (s == "init") return reinterpret_cast<void*>(&NoInit);
    return nullptr;
  }
  void Free(void*) override {}
};

// A pack with one column and no rows: a valid reply that yields no contracts.
std::vector<unsigned char> EmptyBoard(IPackService* service) {
  PackerInterface* packer = service->GetPacker(2);
  packer->BeginPack();
  packer->AddField("stock_code");
  packer->EndPack();
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  // Copied out before Release, so the reply does not depend on the packer's lifetime.
  std::vector<unsigned char> bytes(data, data + packer->GetPackLen());
  packer->Release();
  return bytes;
}

TEST(RefreshThreadTest, StartRebuildStopAndNoRestart) {
  TestHost host;
  g_queries = 0;
  g_reply = EmptyBoard(host.PackService());
  CArbitrageCombiInfo registry(std::make_unique<CountingLoader>());
  // 09:15:00 is inside the first window, so every cycle rebuilds, about one each millisecond.
  SetRefreshClockForTest([] { return 91500; }, milliseconds(1));

  ASSERT_EQ(initStkoptArbiMonitor(registry, CQZLog::Instance()), 0);
  EXPECT_TRUE(host.Logged(0, "[initStkoptArbiMonitor]开始初始化套利组合信息!"));
  while (g_queries.load() < 3) std::this_thread::yield();  // first load, then rebuilds in the window
  StopStkoptArbiMonitor(registry);
  EXPECT_FALSE(registry.refresh_flag());
  // Read after the stop has returned. A thread still alive would add many queries during the 20 ms
  // that follow.
  const int after_stop = g_queries.load();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(g_queries.load(), after_stop);  // the thread has ended

  // A second start loads once more; its thread ends at its first test, the flag staying false.
  ASSERT_EQ(initStkoptArbiMonitor(registry, CQZLog::Instance()), 0);
  std::this_thread::sleep_for(milliseconds(20));
  StopStkoptArbiMonitor(registry);
  EXPECT_EQ(g_queries.load(), after_stop + 1);
}

// Readers under the shared lock always see a whole board while the thread rebuilds it over and over.
TEST(RefreshThreadTest, ReadersSeeWholeBoardsDuringRebuilds) {
  TestHost host;
  g_queries = 0;
  vantix::BoardReadResult board = vantix::ReadBoard("testdata/small_board.csv", "");
  ASSERT_TRUE(board.ok);
  PackerInterface* packer = host.PackService()->GetPacker(2);
  ASSERT_EQ(vantix::PackBoard(packer, board.rows), 0);
  const auto* data = static_cast<const unsigned char*>(packer->GetPackBuf());
  // Filled before the monitor starts, because the thread reads these bytes from then on.
  g_reply.assign(data, data + packer->GetPackLen());
  packer->Release();

  CArbitrageCombiInfo registry(std::make_unique<CountingLoader>());
  SetRefreshClockForTest([] { return 91500; }, milliseconds(0));
  ASSERT_EQ(initStkoptArbiMonitor(registry, CQZLog::Instance()), 0);
  // The readers count violations here, and the test thread checks the total once they have been
  // joined.
  std::atomic<int> bad{0};
  // Read until the thread has rebuilt at least twice more (bounded), so that the reads overlap
  // rebuilds however the threads are scheduled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto reader = [&] {
    // At least 200 passes, then more until three queries have been made or ten seconds are over.
    for (int i = 0; i < 200 || (g_queries.load() < 3 && std::chrono::steady_clock::now() < deadline); ++i) {
      // Held for the whole pass, since the loops below follow contract pointers that a rebuild may
      // replace.
      auto lock = registry.ReadLock();
      // The small board yields 17 vertical and 2 condor combinations; a half-built registry would
      // show other sizes.
      if (registry.vertical_list().size() != 17u || registry.condor_list().size() != 2u) ++bad;
      for (const auto& c : registry.box_list())
        for (int k = 0; k < c.contract_count(); ++k)
          if (c.contracts[k]->multiplier_unit <= 0) ++bad;
    }
  };
  std::thread r1(reader), r2(reader), r3(reader);
  r1.join();
  r2.join();
  r3.join();
  StopStkoptArbiMonitor(registry);
  EXPECT_EQ(bad.load(), 0);
  // More than the first load must have run, or the readers would have had no rebuild to overlap
  // with.
  EXPECT_GT(g_queries.load(), 1);
}

TEST(RefreshThreadTest, FailedFirstLoadStartsNoThread) {
  TestHost host;
  g_queries = 0;
  g_fail = true;
  CArbitrageCombiInfo registry(std::make_unique<CountingLoader>());
  SetRefreshClockForTest([] { return 91500; }, milliseconds(1));
  EXPECT_EQ(initStkoptArbiMonitor(registry, CQZLog::Instance()), -1);
  std::this_thread::sleep_for(milliseconds(20));
  // Just the failed first load. A running thread would have queried again within the 20 ms, as the
  // clock is inside a window.
  EXPECT_EQ(g_queries.load(), 1);
  EXPECT_EQ(host.LinesAt(3), (std::vector<std::string>{
                                 "[CArbitrageCombiInfo::update]查询个股期权信息出错：ReturnCode=4",
                                 "[CArbitrageCombiInfo::init]更新套利组合信息失败。",
                                 "[initStkoptArbiMonitor]套利组合信息初始化失败。",
                             }));
  StopStkoptArbiMonitor(registry);  // nothing to stop: returns at once
  // Global state, so it is put back for tests that run later in the process.
  g_fail = false;
}

}  // namespace
