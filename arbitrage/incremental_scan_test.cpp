// Incremental scans: a monitor object that keeps its snapshot prices again only the combinations
// of changed contracts; after every random quote change its reply must be, byte for byte, the reply
// of a full scan by a fresh monitor over the same quotes.
#include "arbitrage/incremental_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

// A kept monitor for one request, and the share of affected combinations above which it walks a
// whole list (2: never for the share; 0: whenever anything of the list was affected). Unless told,
// it never takes a fresh monitor's scan, so that every kept walk is reached.
struct Subscriber {
  std::string show_amount;
  std::string price_type;
  double whole_share = IncrementalScan::kWholeWalkShare;
  std::unique_ptr<CStockOptionArbiMonitor> monitor;
};

std::vector<Subscriber> Subscribers(MonitorFixture& f, std::vector<const char*> shows, std::vector<const char*> prices,
                                    std::vector<double> shares = {IncrementalScan::kWholeWalkShare},
                                    double fresh_share = 2.0) {
  std::vector<Subscriber> out;
  for (const char* show : shows) {
    for (const char* price : prices) {
      for (double share : shares) {
        out.push_back({show, price, share, std::make_unique<CStockOptionArbiMonitor>(&f.registry(), &f.quotes)});
        out.back().monitor->KeepSnapshotAcrossRequests(true);
        out.back().monitor->SetWholeWalkShare(share);
        out.back().monitor->SetFreshScanShare(fresh_share);
      }
    }
  }
  return out;
}

std::string ReplyOf(MonitorFixture& f, CStockOptionArbiMonitor& monitor, const Subscriber& s) {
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
}

// `steps` rounds of random quote changes (most rounds one to three contracts or underlyings, some
// none, some a third of the board; a quote now and then taken away); after each round every
// subscriber's reply must be, byte for byte, a fresh monitor's. `twins`: codes whose quote follows
// another's now and then. Adds up the rows of the replies and the subscribers' walks.
void CompareAfterRandomChanges(MonitorFixture& f, const std::vector<std::string>& codes, uint32_t seed, int steps,
                               std::vector<Subscriber>& subscribers, int* rows_seen, IncrementalScan::Counts* walks,
                               const std::map<std::string, std::string>& twins = {}) {
  std::mt19937 rng(seed);
  auto set = [&](const std::string& code, const QuoteSnapshot& q) {
    f.quotes.Set(code, q);
    auto twin = twins.find(code);
    if (twin != twins.end() && rng() % 2 == 0) f.quotes.Set(twin->second, q);
  };
  for (const std::string& code : codes) set(code, RandomQuote(rng, code.size() == 6));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  log->SetLevelForTest(3);  // with Debug lines on every scan is a full one
  std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
  std::uniform_int_distribution<int> how_many(1, 3);
  std::uniform_int_distribution<int> round_kind(0, 11);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int step = 0; step < steps && !testing::Test::HasFatalFailure(); ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
    const int round = round_kind(rng);
    int changes = step == 0 || round == 0 ? 0 : round == 1 ? static_cast<int>(codes.size() / 3) : how_many(rng);
    for (; changes > 0; --changes) {
      const std::string& code = codes[pick(rng)];
      if (kind(rng) == 0) {
        f.quotes.Erase(code);  // the quote goes away (and comes back later)
      } else {
        set(code, RandomQuote(rng, code.size() == 6));
      }
    }
    for (Subscriber& s : subscribers) {
      const std::string incremental = ReplyOf(f, *s.monitor, s);
      CStockOptionArbiMonitor fresh(&f.registry(), &f.quotes);
      const std::string full = ReplyOf(f, fresh, s);
      // Compared whole; a difference is reported without printing both packs.
      ASSERT_TRUE(incremental == full) << "show_amount " << s.show_amount << " price_type " << s.price_type
                                       << " whole_share " << s.whole_share;
      UnpackerInterface* u = f.host.PackService()->GetUnPacker(full.data(), static_cast<int>(full.size()));
      *rows_seen += u->GetRowCount();
      u->Release();
    }
  }
  log->SetLevelForTest(level);
  for (const Subscriber& s : subscribers) {
    const IncrementalScan::Counts c = s.monitor->incremental_counts();
    walks->skipped += c.skipped;
    walks->affected += c.affected;
    walks->whole += c.whole;
    walks->whole_for_share += c.whole_for_share;
    walks->whole_for_shortage += c.whole_for_shortage;
    walks->whole_for_hidden += c.whole_for_hidden;
    walks->fresh += c.fresh;
  }
}

// Every way a kept monitor can take (nothing to walk, only the affected combinations, a whole list
// for the share affected, a whole list because its kept places could fall short) gives the reply of
// a full scan, for small and large show amounts and every price type.
TEST(IncrementalScanTest, RepliesMatchAFullScanAfterEveryRandomChange) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(&codes));
  std::vector<Subscriber> subscribers = Subscribers(f, {"1", "3", "40", "100000"}, {"0", "1", "3"});
  int rows_seen = 0;
  IncrementalScan::Counts walks;
  CompareAfterRandomChanges(f, codes, 20261225, 120, subscribers, &rows_seen, &walks);
  EXPECT_GT(rows_seen, 1000);  // the boards had opportunities to keep and to lose
  EXPECT_GT(walks.skipped, 0u);
  EXPECT_GT(walks.affected, walks.whole);
  EXPECT_GT(walks.whole_for_share, 0u);
  EXPECT_GT(walks.whole_for_shortage, 0u);
}

// Cycles where many contracts changed are a fresh monitor's scans, the kept sets start again from
// the next cycle's whole walks and then go on with the affected ones: every reply stays a full
// scan's, with a share that sends a changed underlying or a third of the board to a fresh scan
// (of 48 contracts, more than four) and with one so low that every cycle with a change is one.
TEST(IncrementalScanTest, FreshScansAmongKeptOnesStayExact) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(&codes));
  for (double fresh_share : {0.1, 0.001}) {
    SCOPED_TRACE(testing::Message() << "fresh share " << fresh_share);
    std::vector<Subscriber> subscribers =
        Subscribers(f, {"1", "3", "40"}, {"0", "1"}, {IncrementalScan::kWholeWalkShare}, fresh_share);
    int rows_seen = 0;
    IncrementalScan::Counts walks;
    CompareAfterRandomChanges(f, codes, 20261226, 60, subscribers, &rows_seen, &walks);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(rows_seen, 300);
    EXPECT_GT(walks.fresh, 0u);
    EXPECT_GT(walks.whole, 0u);  // the first walks after a fresh scan
    if (fresh_share > 0.01) {
      EXPECT_GT(walks.skipped, 0u);
      EXPECT_GT(walks.affected, 0u);
    }
  }
}

// The walk chosen changes nothing but the time: forced to walk whole lists, or never to for the
// share affected, a kept monitor gives a full scan's reply; over many seeds.
TEST(IncrementalScanTest, EitherWalkGivesTheSameReplyOverManySeeds) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(&codes));
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::vector<Subscriber> whole = Subscribers(f, {"1", "10"}, {"1"}, {0.0});
    std::vector<Subscriber> affected = Subscribers(f, {"1", "10"}, {"1"}, {2.0});
    int rows_seen = 0;
    IncrementalScan::Counts whole_walks;
    IncrementalScan::Counts affected_walks;
    CompareAfterRandomChanges(f, codes, seed, 30, whole, &rows_seen, &whole_walks);
    CompareAfterRandomChanges(f, codes, seed, 30, affected, &rows_seen, &affected_walks);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(whole_walks.affected, 0u) << seed;
    EXPECT_GT(whole_walks.whole_for_share, 0u) << seed;
    EXPECT_EQ(affected_walks.whole_for_share, 0u) << seed;
    EXPECT_GT(affected_walks.affected, 0u) << seed;
    EXPECT_GT(rows_seen, 0) << seed;
  }
}

// Contracts of the same strike in the same month number of two years have equal names: with equal
// quotes their combinations give equal places, of which the one of the lower combination stands.
// A bounded set keeps only that one, marked; when it is affected the whole list is walked again, and
// the replies stay a full scan's.
TEST(IncrementalScanTest, EqualPlacesOfTwinContractsStayExact) {
  std::vector<vantix::BoardRow> rows;
  std::vector<std::string> codes;
  std::map<std::string, std::string> twins;
  for (int k = 0; k < 5; ++k) {
    for (const char* type : {"1", "2"}) {
      const std::string side = type[0] == '1' ? "C" : "P";
      const std::string near = "510050" + side + "0327_" + std::to_string(k);
      const std::string far = "510050" + side + "0327Y_" + std::to_string(k);
      rows.push_back(Row(near, type, 2.0 + 0.1 * k, 20990327));
      rows.push_back(Row(far, type, 2.0 + 0.1 * k, 21000327));
      codes.push_back(near);
      codes.push_back(far);
      twins[near] = far;
      twins[far] = near;
    }
  }
  codes.push_back("510050");
  MonitorFixture f(rows);
  int rows_seen = 0;
  IncrementalScan::Counts walks;
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    std::vector<Subscriber> subscribers = Subscribers(f, {"1", "2", "5"}, {"0", "1"});
    CompareAfterRandomChanges(f, codes, seed, 40, subscribers, &rows_seen, &walks, twins);
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_GT(rows_seen, 100);
  EXPECT_GT(walks.whole_for_hidden, 0u);
  EXPECT_GT(walks.affected, 0u);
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
