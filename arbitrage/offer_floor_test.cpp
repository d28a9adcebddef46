// The walks that price every combination from the packed legs and, above Debug, visit only those
// whose yields can still take one of the places the lane keeps: against walks that visit every
// combination with its quotes, the same reply bytes and the same lines, on boards where many bounds
// hold by tied yields, names repeat and open amounts fall short of the request's minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arbitrage/scanner_frame.h"
#include "runtime/qz_log.h"
#include "testing/monitor_test_support.h"

using namespace monitor_test;

namespace {

// One quoted code of the board: a contract (its strike and side) or an underlying.
struct Code {
  std::string code;
  double strike = 0.0;
  bool call = false;
  bool stock = false;
  int twin_of = -1;  // the contract (its place in the codes) whose year-later twin this is
};

// Calls and puts of two underlyings at six strikes 0.1 apart, in two months, and for 510050 the
// same strikes in the month of the same number a year later (whose combinations have the same
// names as the first month's); one contract has another multiplier.
std::vector<vantix::BoardRow> Board(std::vector<Code>* codes) {
  std::vector<vantix::BoardRow> rows;
  for (const std::string underlying : {"510050", "510300"}) {
    for (int date : {20990327, 20990626}) {
      for (int k = 0; k < 6; ++k) {
        for (const char* type : {"1", "2"}) {
          const bool call = type[0] == '1';
          const double strike = 2.0 + 0.1 * k;
          const std::string code = underlying + (call ? "C" : "P") + std::to_string(date % 10000) + "_" + std::to_string(k);
          rows.push_back(Row(code, type, strike, date, underlying));
          if (underlying == "510300" && date == 20990626 && k == 4 && call) rows.back().multiplier_unit = 10265;
          codes->push_back({code, strike, call, false, -1});
          if (underlying == "510050" && date == 20990327) {
            rows.push_back(Row(code + "Y", type, strike, 21000327, underlying));
            codes->push_back({code + "Y", strike, call, false, static_cast<int>(codes->size()) - 1});
          }
        }
      }
    }
    codes->push_back({underlying, 0.0, false, true, -1});
  }
  return rows;
}

// Prices on a grid of 0.001 so that yields tie often. `near_parity`: options at their exercise
// value about the stock's 2.3, plus 0.01 and a few steps (parity, rolling and the put deviation hold
// or fail by a step); else mid prices at random (butterflies hold often). Some quotes are missing,
// some have no bid; volumes are small, so that some open amounts fall below the minimum asked. A
// twin takes its contract's quote half of the time (equal places under equal names).
void Quote(scan_test::FakeQuotes& quotes, const std::vector<Code>& codes, bool near_parity, std::mt19937& rng) {
  std::uniform_int_distribution<int> steps(-3, 3);
  std::uniform_int_distribution<int> spread(0, 2);
  std::uniform_int_distribution<int> volume(0, 6);
  std::uniform_int_distribution<int> mid(5, 600);
  std::uniform_int_distribution<int> odd(0, 19);
  std::vector<QuoteSnapshot> quoted(codes.size());
  std::vector<bool> missing(codes.size(), false);
  for (size_t i = 0; i < codes.size(); ++i) {
    const Code& c = codes[i];
    const int roll = odd(rng);
    if (c.twin_of >= 0 && roll % 2 == 0) {
      quoted[i] = quoted[c.twin_of];
      missing[i] = missing[c.twin_of];
    } else if (roll == 1 && !c.stock) {
      missing[i] = true;
    } else {
      double price = 2.3 + 0.001 * steps(rng);
      if (!c.stock) {
        price = near_parity ? std::max(c.call ? 2.3 - c.strike : c.strike - 2.3, 0.0) + 0.01 + 0.001 * steps(rng)
                            : 0.001 * mid(rng);
        price = std::max(price, 0.001);
      }
      QuoteSnapshot& q = quoted[i];
      q = QuoteSnapshot{};
      q.last = price;
      for (int n = 0; n < 5; ++n) {
        q.bid[n] = roll == 3 && !c.stock ? 0.0 : std::max(0.001, price - 0.001 * (spread(rng) + n));
        q.ask[n] = price + 0.001 * (spread(rng) + n);
        q.bid_volume[n] = volume(rng);
        q.ask_volume[n] = volume(rng);
      }
    }
    if (missing[i]) {
      quotes.Erase(c.code);
    } else {
      quotes.Set(c.code, quoted[i]);
    }
  }
}

std::atomic<size_t> g_visits{0};
void CountVisit(char) { ++g_visits; }

// The reply bytes and the sorted lines of one request, with the walks' pre-tests on or off; adds
// the combinations the walks visited.
std::string Serve(MonitorFixture& f, const std::vector<arbi::pack::RequestField>& fields, bool pretests,
                  std::vector<std::string>* lines, size_t* visits) {
  SetPretestsForTest(pretests);
  SetVisitHookForTest(&CountVisit);
  g_visits = 0;
  f.host.ClearLines();
  EXPECT_EQ(f.Run(fields), 0);
  SetVisitHookForTest(nullptr);
  SetPretestsForTest(true);
  *visits += g_visits.load();
  *lines = f.host.LinesAt(0);
  std::sort(lines->begin(), lines->end());  // scanners on other threads interleave
  return f.reply_bytes();
}

// Every request of the table, on every board, at Debug and Info: with the skipping and without it
// the same bytes and lines; and above Debug, with few places kept, most visits are skipped.
TEST(OfferFloorTest, VisitingOnlyWhatCanTakeAPlaceChangesNoReplyAndNoLine) {
  std::vector<Code> codes;
  MonitorFixture f(Board(&codes));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::mt19937 rng(20261225);
  struct Case {
    const char* plan_types;
    const char* show_amount;
    const char* min_open_amount;
    const char* price_type;
  } cases[] = {
      {"2,5,6,8", "1", "0", "1"},      {"2,5,6,8", "2", "0", "0"},    {"2,5,6,8", "3", "3", "1"},
      {"2,5,6,8", "10", "0", "3"},     {"2,5,6,8", "10", "8", "1"},   {"2,5,6,8", "100000", "0", "1"},
      {"1,2,3,5,6,7,8", "2", "0", "1"}, {"5", "1", "1", "1"},          {"8", "4", "2", "0"},
  };
  int rows = 0;
  size_t info_visits[2] = {0, 0};  // with, without the skipping, of the cases that keep few places
  for (int board = 0; board < 8; ++board) {
    Quote(f.quotes, codes, board % 2 == 0, rng);
    for (const Case& c : cases) {
      for (int l : {CQZLog::kDebug, CQZLog::kInfo}) {
        SCOPED_TRACE(testing::Message() << "board " << board << " plans " << c.plan_types << " show " << c.show_amount
                                        << " min_open " << c.min_open_amount << " level " << l);
        log->SetLevelForTest(l);
        const std::vector<arbi::pack::RequestField> fields = Request({{"invest_plan_type", c.plan_types},
                                                                      {"show_amount", c.show_amount},
                                                                      {"min_open_amount", c.min_open_amount},
                                                                      {"price_type", c.price_type},
                                                                      {"amount_type", "1"}});
        std::vector<std::string> lines_with, lines_without;
        size_t visits[2] = {0, 0};
        const std::string with = Serve(f, fields, true, &lines_with, &visits[0]);
        const std::string without = Serve(f, fields, false, &lines_without, &visits[1]);
        EXPECT_TRUE(with == without);
        EXPECT_TRUE(lines_with == lines_without);
        EXPECT_LE(visits[0], visits[1]);
        if (l == CQZLog::kInfo && std::string(c.show_amount).size() <= 2) {
          info_visits[0] += visits[0];
          info_visits[1] += visits[1];
        }
        rows += f.reply()->GetRowCount();
      }
    }
  }
  log->SetLevelForTest(level);
  EXPECT_GT(rows, 1000);                          // the boards broke many bounds
  EXPECT_LT(info_visits[0] * 3, info_visits[1]);  // and most visits were skipped
}

// A kept monitor (its snapshot refreshed, its walks planned per strategy, Debug off) with the
// skipping gives, after every round of quote changes, a fresh monitor's reply without it.
TEST(OfferFloorTest, AKeptMonitorAgreesWithAWalkOfEverything) {
  std::vector<Code> codes;
  MonitorFixture f(Board(&codes));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  log->SetLevelForTest(CQZLog::kInfo);
  std::mt19937 rng(7);
  auto reply_of = [&](CStockOptionArbiMonitor& monitor, const char* show) {
    auto bytes = arbi::pack::BuildRequestBytes(
        Request({{"invest_plan_type", "2,5,6,8"}, {"show_amount", show}, {"amount_type", "1"}}));
    UnpackerInterface* request = f.host.PackService()->GetUnPacker(bytes.data(), static_cast<int>(bytes.size()));
    PackerInterface* packer = f.host.PackService()->GetPacker(2);
    EXPECT_EQ(monitor.arbitrageMonitor(nullptr, request, packer), 0);
    packer->EndPack();
    std::string out(static_cast<const char*>(packer->GetPackBuf()), packer->GetPackLen());
    packer->Release();
    request->Release();
    return out;
  };
  for (const char* show : {"1", "3", "10"}) {
    SCOPED_TRACE(show);
    CStockOptionArbiMonitor kept(&f.registry(), &f.quotes);
    kept.KeepSnapshotAcrossRequests(true);
    std::uniform_int_distribution<size_t> pick(0, codes.size() - 1);
    Quote(f.quotes, codes, true, rng);
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(round);
      if (round % 8 == 7) {
        Quote(f.quotes, codes, round % 16 == 7, rng);  // a new board
      } else {
        // A few contracts move by a step or lose their quote.
        for (int n = 0; n < 3; ++n) {
          const Code& c = codes[pick(rng)];
          if (n == 2 && round % 3 == 0) {
            f.quotes.Erase(c.code);
            continue;
          }
          const double price = c.stock ? 2.3 + 0.001 * (round % 5) : 0.01 + 0.001 * (round % 7) + (c.call ? 0.0 : 0.1);
          f.quotes.Set(c.code, scan_test::Quote(price, price + 0.001 * (n + 1), 3 + n, 4 + round % 3));
        }
      }
      const std::string incremental = reply_of(kept, show);
      SetPretestsForTest(false);
      CStockOptionArbiMonitor fresh(&f.registry(), &f.quotes);
      const std::string full = reply_of(fresh, show);
      SetPretestsForTest(true);
      ASSERT_TRUE(incremental == full);
    }
  }
  log->SetLevelForTest(level);
}

}  // namespace
