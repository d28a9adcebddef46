// Incremental scans: a monitor object that keeps its snapshot prices again only the combinations
// of changed contracts; after every random quote change its reply must be, byte for byte, the reply
// of a full scan by a fresh monitor over the same quotes.
#include "arbitrage/incremental_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/monitor_test_support.h"
#include "runtime/qz_log.h"

using namespace monitor_test;

namespace {

// Calls and puts of two underlyings, two months, six strikes 0.1 apart (and one adjusted contract
// of another multiplier): every strategy has combinations.
std::vector<vantix::BoardRow> Board(std::vector<std::string>* codes) {
  std::vector<vantix::BoardRow> rows;
  for (const std::string underlying : {"510050", "510300"}) {
    for (int date : {20990327, 20990626}) {
      for (int k = 0; k < 6; ++k) {
        for (const char* type : {"1", "2"}) {
          const std::string code = underlying + (type[0] == '1' ? "C" : "P") + std::to_string(date % 10000) + "_" +
                                   std::to_string(k);
          rows.push_back(Row(code, type, 2.0 + 0.1 * k, date, underlying));
          if (k == 5 && type[0] == '1') rows.back().multiplier_unit = 10265;
          codes->push_back(code);
        }
      }
    }
    codes->push_back(underlying);
  }
  return rows;
}

QuoteSnapshot RandomQuote(std::mt19937& rng, bool stock) {
  std::uniform_real_distribution<double> mid(stock ? 1.8 : 0.005, stock ? 2.6 : 0.6);
  std::uniform_real_distribution<double> spread(0.0, 0.02);
  std::uniform_int_distribution<int> volume(0, 40);
  std::uniform_int_distribution<int> depth(1, 5);
  QuoteSnapshot q;
  const double m = mid(rng);
  q.last = m;
  const int levels = depth(rng);
  for (int n = 0; n < levels; ++n) {
    q.bid[n] = std::max(0.0001, m - spread(rng) - 0.001 * n);
    q.ask[n] = m + spread(rng) + 0.001 * n;
    q.bid_volume[n] = volume(rng);
    q.ask_volume[n] = volume(rng);
  }
  return q;
}

std::string Bytes(PackerInterface* packer) {
  return std::string(static_cast<const char*>(packer->GetPackBuf()), packer->GetPackLen());
}

TEST(IncrementalScanTest, RepliesMatchAFullScanAfterEveryRandomChange) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(&codes));
  std::mt19937 rng(20261225);
  for (const std::string& code : codes) f.quotes.Set(code, RandomQuote(rng, code.size() == 6));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  log->SetLevelForTest(3);  // with Debug lines on every scan is a full one

  struct Subscriber {
    std::string show_amount;
    std::string price_type;
    std::unique_ptr<CStockOptionArbiMonitor> monitor;
  };
  std::vector<Subscriber> subscribers;
  for (const char* show : {"1", "3", "40", "100000"}) {
    for (const char* price : {"0", "1", "3"}) {
      subscribers.push_back({show, price, std::make_unique<CStockOptionArbiMonitor>(&f.registry(), &f.quotes)});
      subscribers.back().monitor->KeepSnapshotAcrossRequests(true);
    }
  }
  auto reply_of = [&](CStockOptionArbiMonitor& monitor, const Subscriber& s) {
    auto bytes = arbi::pack::BuildRequestBytes(
        Request({{"show_amount", s.show_amount}, {"price_type", s.price_type}, {"amount_type", "2"}}));
    UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* packer = f.host.PackService()->GetPacker(2);
    EXPECT_EQ(monitor.arbitrageMonitor(nullptr, request, packer), 0);
    packer->EndPack();
    std::string out = Bytes(packer);
    packer->Release();
    request->Release();
    return out;
  };

  std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
  std::uniform_int_distribution<int> how_many(1, 3);
  std::uniform_int_distribution<int> kind(0, 9);
  int rows_seen = 0;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    if (step > 0) {
      for (int n = how_many(rng); n > 0; --n) {
        const std::string& code = codes[pick(rng)];
        const int k = kind(rng);
        if (k == 0) {
          f.quotes.Erase(code);  // the quote goes away (and comes back later)
        } else {
          f.quotes.Set(code, RandomQuote(rng, code.size() == 6));
        }
      }
    }
    for (Subscriber& s : subscribers) {
      const std::string incremental = reply_of(*s.monitor, s);
      CStockOptionArbiMonitor fresh(&f.registry(), &f.quotes);
      const std::string full = reply_of(fresh, s);
      // Compared whole; a difference is reported without printing both packs.
      ASSERT_TRUE(incremental == full) << "show_amount " << s.show_amount << " price_type " << s.price_type;
      UnpackerInterface* u = f.host.PackService()->GetUnPacker(full.data(), static_cast<int>(full.size()));
      rows_seen += u->GetRowCount();
      u->Release();
    }
  }
  log->SetLevelForTest(level);
  EXPECT_GT(rows_seen, 1000);  // the boards had opportunities to keep and to lose
}

// A registry rebuild gives new records: the kept state is dropped and the next scan is full.
TEST(IncrementalScanTest, ARebuildStartsAfresh) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(&codes));
  std::mt19937 rng(7);
  for (const std::string& code : codes) f.quotes.Set(code, RandomQuote(rng, code.size() == 6));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  log->SetLevelForTest(3);
  CStockOptionArbiMonitor kept(&f.registry(), &f.quotes);
  kept.KeepSnapshotAcrossRequests(true);
  auto run = [&](CStockOptionArbiMonitor& monitor) {
    auto bytes = arbi::pack::BuildRequestBytes(Request());
    UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* packer = f.host.PackService()->GetPacker(2);
    EXPECT_EQ(monitor.arbitrageMonitor(nullptr, request, packer), 0);
    packer->EndPack();
    std::string out = Bytes(packer);
    packer->Release();
    request->Release();
    return out;
  };
  run(kept);
  ASSERT_EQ(f.registry().Rebuild(), 0);
  for (int i = 0; i < 5; ++i) f.quotes.Set(codes[i], RandomQuote(rng, false));
  CStockOptionArbiMonitor fresh(&f.registry(), &f.quotes);
  EXPECT_TRUE(run(kept) == run(fresh));
  log->SetLevelForTest(level);
}

}  // namespace
