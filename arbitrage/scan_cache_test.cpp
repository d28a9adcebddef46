// The scan cache: equal requests share one scan per change of inputs, distinct requests scan on
// their own and side by side, every subscriber gets the bytes a lone one would, and each row's
// first_seen / alive_ms follow the opportunity's life.
#include "arbitrage/scan_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/monitor_test_support.h"
#include "port/clock.h"

using namespace monitor_test;
using scan_test::Quote;

namespace {

// Two calls 2.5 / 2.6 whose quotes break the vertical upper bound, and more calls for other rows.
std::vector<vantix::BoardRow> Board() {
  return {Row("C25", "1", 2.5), Row("C26", "1", 2.6), Row("C27", "1", 2.7), Row("P25", "2", 2.5)};
}

void QuoteBoard(scan_test::FakeQuotes& q) {
  q.Set("C25", Quote(0.20, 0.21, 7, 8));
  q.Set("C26", Quote(0.08, 0.09, 6, 5));
  q.Set("C27", Quote(0.02, 0.03, 6, 5));
  q.Set("P25", Quote(0.02, 0.03, 6, 5));
  q.Set("510050", Quote(2.49, 2.50, 100000, 100000));
}

int RunMonitor(CStockOptionArbiMonitor& monitor, ICallContext* context, UnpackerInterface* request,
               PackerInterface* reply, ArbitrageSubscription* subscription) {
  return monitor.arbitrageMonitor(context, request, reply, subscription);
}

std::atomic<int64_t> g_now{1000};
int64_t FakeNow() { return g_now.load(); }

// One served reply: its bytes and rows.
struct Reply {
  std::string bytes;
  ScanCache::Served served;
};

class ScanCacheTest : public ::testing::Test {
 protected:
  ScanCacheTest() : f(Board()), cache(f.registry(), f.quotes) {
    QuoteBoard(f.quotes);
    cache.SetClockForTest(&FakeNow);
    g_now = 1000;
  }

  Reply Serve(ScanCache& on, const std::vector<arbi::pack::RequestField>& fields) {
    auto bytes = arbi::pack::BuildRequestBytes(fields);
    UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* packer = f.host.PackService()->GetPacker(2);
    Reply reply;
    reply.served = on.Serve(nullptr, request, packer, RunMonitor);
    packer->EndPack();
    reply.bytes.assign(static_cast<const char*>(packer->GetPackBuf()), packer->GetPackLen());
    packer->Release();
    request->Release();
    return reply;
  }
  Reply Serve(const std::vector<arbi::pack::RequestField>& fields) { return Serve(cache, fields); }

  // Rows of a reply as (name, first_seen, alive_ms).
  struct Life {
    std::string name;
    double first_seen;
    int alive_ms;
  };
  std::vector<Life> Lives(const Reply& reply) {
    UnpackerInterface* u = f.host.PackService()->GetUnPacker(reply.bytes.data(), static_cast<int>(reply.bytes.size()));
    std::vector<Life> out;
    for (u->First(); !u->IsEOF(); u->Next()) {
      out.push_back({std::string(u->GetStr("invest_plan_type")) + u->GetStr("invest_plan_name"),
                     u->GetDouble("first_seen"), u->GetInt("alive_ms")});
    }
    u->Release();
    return out;
  }

  MonitorFixture f;
  ScanCache cache;
};

TEST_F(ScanCacheTest, EqualRequestsShareOneScanPerChangeOfQuotes) {
  // Equal once normalised: the loop fields differ, the numbers are written differently.
  const auto a = Request({{"SleepMs", "500"}});
  const auto b = Request({{"SleepMs", "2000"}, {"push_mode", "change"}, {"price_type", "01"},
                          {"invest_plan_type", "8,7,6,5,3,2,1,4"}});
  ASSERT_EQ(ScanCache::NormalisedKey(nullptr), "");
  for (int i = 0; i < 5; ++i) {
    Serve(a);
    Serve(b);
  }
  EXPECT_EQ(cache.scans(), 1u);
  EXPECT_EQ(cache.entries(), 1u);
  f.quotes.Set("C27", Quote(0.02, 0.04, 6, 5));  // any quote change counts
  Serve(b);
  Serve(a);
  EXPECT_EQ(cache.scans(), 2u);
}

TEST_F(ScanCacheTest, DistinctRequestsDoNotShare) {
  const std::vector<std::map<std::string, std::string>> distinct = {
      {}, {{"show_amount", "3"}}, {{"price_type", "0"}}, {{"invest_plan_type", "1"}},
      {{"riskfree_rate", "0.04"}}, {{"opkt_fee_rate", "2|2.5|0.3|0.4"}}, {{"min_open_amount", "3"}}};
  for (int round = 0; round < 3; ++round) {
    for (const auto& fields : distinct) Serve(Request(fields));
  }
  EXPECT_EQ(cache.scans(), distinct.size());
  EXPECT_EQ(cache.entries(), distinct.size());
}

TEST_F(ScanCacheTest, EverySubscriberGetsTheBytesOfALoneOne) {
  const auto request = Request();
  const Reply first = Serve(request);
  const Reply shared = Serve(Request({{"SleepMs", "700"}}));
  ASSERT_TRUE(first.served.scanned);
  ASSERT_FALSE(shared.served.scanned);
  ScanCache lone_cache(f.registry(), f.quotes);
  lone_cache.SetClockForTest(&FakeNow);
  const Reply lone = Serve(lone_cache, request);
  EXPECT_EQ(shared.bytes, lone.bytes);
  EXPECT_EQ(first.bytes, lone.bytes);
  ASSERT_FALSE(Lives(lone).empty());

  // And what the cache replays is what the monitor packs straight into a packer, the two lifetime
  // columns aside: compare against a direct run with those columns cut off.
  ASSERT_EQ(f.Run(request), 0);
  UnpackerInterface* direct = f.reply();
  UnpackerInterface* replayed =
      f.host.PackService()->GetUnPacker(lone.bytes.data(), static_cast<int>(lone.bytes.size()));
  ASSERT_EQ(replayed->GetColCount(), direct->GetColCount() + 2);
  EXPECT_STREQ(replayed->GetColName(direct->GetColCount()), "first_seen");
  EXPECT_STREQ(replayed->GetColName(direct->GetColCount() + 1), "alive_ms");
  ASSERT_EQ(replayed->GetRowCount(), direct->GetRowCount());
  for (direct->First(), replayed->First(); !direct->IsEOF(); direct->Next(), replayed->Next()) {
    for (int c = 0; c < direct->GetColCount(); ++c) {
      if (direct->GetColType(c) == 'R') {
        int a = 0, b = 0;
        const void* x = direct->GetRawByIndex(c, &a);
        const void* y = replayed->GetRawByIndex(c, &b);
        ASSERT_EQ(a, b);
        EXPECT_EQ(std::string(static_cast<const char*>(x), a), std::string(static_cast<const char*>(y), b));
      } else {
        EXPECT_STREQ(direct->GetStrByIndex(c), replayed->GetStrByIndex(c)) << direct->GetColName(c);
      }
    }
  }
  replayed->Release();
}

TEST_F(ScanCacheTest, FirstSeenStaysWhileAnOpportunityHoldsAndRestartsWhenItComesBack) {
  const auto request = Request({{"invest_plan_type", "1"}});
  const std::string vertical = "1510050购3月<2.50(S)2.60(B)>";
  auto life_of = [&](const Reply& r) -> Life {
    for (const Life& l : Lives(r)) {
      if (l.name == vertical) return l;
    }
    return {"", -1, -1};
  };
  g_now = 1000;
  Life l = life_of(Serve(request));
  EXPECT_EQ(l.first_seen, 1000);
  EXPECT_EQ(l.alive_ms, 0);
  g_now = 1500;  // nothing changed: replayed, older
  l = life_of(Serve(request));
  EXPECT_EQ(l.first_seen, 1000);
  EXPECT_EQ(l.alive_ms, 500);
  g_now = 2000;  // scanned again, still holding
  f.quotes.Set("C27", Quote(0.02, 0.04, 6, 5));
  l = life_of(Serve(request));
  EXPECT_EQ(l.first_seen, 1000);
  EXPECT_EQ(l.alive_ms, 1000);
  g_now = 2500;  // the bound no longer holds: gone
  f.quotes.Set("C25", Quote(0.05, 0.06, 7, 8));
  EXPECT_EQ(life_of(Serve(request)).alive_ms, -1);
  g_now = 3000;  // back: a new opportunity
  f.quotes.Set("C25", Quote(0.20, 0.21, 7, 8));
  l = life_of(Serve(request));
  EXPECT_EQ(l.first_seen, 3000);
  EXPECT_EQ(l.alive_ms, 0);
}

// Holds the vertical scanner until the deviation scanner of another request is inside, and the
// other way round: only scans that run side by side both get through quickly.
std::atomic<int> g_inside_1{0}, g_inside_5{0};
void MeetTheOther(char strategy) {
  std::atomic<int>& mine = strategy == '1' ? g_inside_1 : g_inside_5;
  std::atomic<int>& other = strategy == '1' ? g_inside_5 : g_inside_1;
  if (strategy != '1' && strategy != '5') return;
  ++mine;
  for (int i = 0; i < 2000 && other.load() == 0; ++i) port::SleepMs(1);
}

TEST_F(ScanCacheTest, DistinctRequestsScanSideBySide) {
  SetScanHookForTest(&MeetTheOther);
  const uint32_t start = port::TickCountMs();
  std::thread a([&] { Serve(Request({{"invest_plan_type", "1"}})); });
  std::thread b([&] { Serve(Request({{"invest_plan_type", "5"}})); });
  a.join();
  b.join();
  SetScanHookForTest(nullptr);
  EXPECT_GT(g_inside_1.load(), 0);
  EXPECT_GT(g_inside_5.load(), 0);
  EXPECT_LT(port::TickCountMs() - start, 1500u);  // neither waited out the other
  EXPECT_EQ(cache.scans(), 2u);
}

TEST_F(ScanCacheTest, ConcurrentEqualRequestsScanOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> bytes(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { bytes[t] = Serve(Request({{"SleepMs", std::to_string(500 + t)}})).bytes; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cache.scans(), 1u);
  for (const std::string& b : bytes) EXPECT_EQ(b, bytes[0]);
}

TEST_F(ScanCacheTest, VersionMovesOnlyWhenTheReplyChanges) {
  const auto request = Request();
  const uint64_t v1 = Serve(request).served.version;
  f.quotes.Set("C27", Quote(0.02, 0.03, 6, 5));  // the same quote again: scanned, same reply
  const Reply same = Serve(request);
  EXPECT_TRUE(same.served.scanned);
  EXPECT_EQ(same.served.version, v1);
  f.quotes.Set("C25", Quote(0.21, 0.22, 7, 8));
  EXPECT_GT(Serve(request).served.version, v1);
}

}  // namespace
