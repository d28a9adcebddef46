// The board layout (entry numbers of every combination's legs, made once per registry generation)
// and the walks' pre-tests that read only its packed prices.
#include "arbitrage/board_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "arbitrage/scanner_frame.h"
#include "runtime/qz_log.h"
#include "testing/monitor_test_support.h"

using namespace monitor_test;

namespace {

constexpr uint32_t kNone = BoardLayout::kNone;

OptionContract Contract(const std::string& code, const std::string& underlying, const std::string& market = "1") {
  OptionContract c;
  c.stock_code = code;
  c.target_report_code = underlying;
  c.market_no = market;
  c.vc_target_type = "01";
  return c;
}

ArbitrageCombination Combination(CombinationFamily family, std::vector<const OptionContract*> contracts) {
  ArbitrageCombination c;
  c.family = family;
  for (size_t i = 0; i < contracts.size(); ++i) c.contracts[i] = contracts[i];
  return c;
}

TEST(BoardLayoutTest, LegsAreEntryNumbersAndAnUnknownContractSkipsItsCombination) {
  OptionContract a = Contract("A", "510050"), b = Contract("B", "510050"), c = Contract("C", "510300", "2");
  OptionContract unknown = Contract("D", "510050");
  // A repeat keeps its first place; a null is dropped.
  BoardLayout layout({&a, &b, &a, nullptr, &c});
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout.Find(&a), 0u);
  EXPECT_EQ(layout.Find(&b), 1u);
  EXPECT_EQ(layout.Find(&c), 2u);
  EXPECT_EQ(layout.Find(&unknown), kNone);
  EXPECT_EQ(layout.texts(2).stock_code, "C");
  EXPECT_EQ(layout.texts(2).market_no, "2");
  // One underlying per market and code.
  EXPECT_EQ(layout.underlying_of(0), layout.underlying_of(1));
  EXPECT_NE(layout.underlying_of(0), layout.underlying_of(2));
  EXPECT_EQ(layout.underlying(layout.underlying_of(2)), std::make_pair(std::string("2"), std::string("510300")));

  const CombinationList list = {
      Combination(CombinationFamily::kVertical, {&a, &c}),
      Combination(CombinationFamily::kCondor, {&a, &b, &c, &unknown}),
      Combination(CombinationFamily::kDeviation, {&b}),
      Combination(CombinationFamily::kBox, {&c, &b, &a, &b}),
  };
  const std::vector<uint32_t> expected = {0, 2, kNone, kNone,  kNone, kNone, kNone, kNone,
                                          1, kNone, kNone, kNone, 2,  1,     0,     1};
  EXPECT_EQ(layout.NumberLegs(list), expected);
  // Not made over this list: no legs of its own for it.
  EXPECT_EQ(layout.LegsOf(list), nullptr);
}

std::vector<vantix::BoardRow> SmallBoard() {
  std::vector<vantix::BoardRow> rows;
  for (int k = 0; k < 5; ++k) {
    rows.push_back(Row("C" + std::to_string(k), "1", 2.3 + 0.1 * k));
    rows.push_back(Row("P" + std::to_string(k), "2", 2.3 + 0.1 * k));
  }
  return rows;
}

TEST(BoardLayoutTest, OneLayoutPerRegistryGenerationWithEveryListNumbered) {
  MonitorFixture f(SmallBoard());
  std::shared_ptr<const BoardLayout> first;
  {
    auto lock = f.registry().ReadLock();
    first = BoardLayout::Of(f.registry());
    EXPECT_EQ(BoardLayout::Of(f.registry()), first);  // made once, then shared
    EXPECT_EQ(first->size(), 10u);
    size_t combinations = 0;
    for (int family = 0; family < kCombinationFamilyCount; ++family) {
      const CombinationList& list = f.registry().list(static_cast<CombinationFamily>(family));
      const uint32_t* legs = first->LegsOf(list);
      ASSERT_NE(legs, nullptr) << family;
      for (size_t i = 0; i < list.size(); ++i) {
        for (int k = 0; k < list[i].contract_count(); ++k) {
          ASSERT_NE(legs[4 * i + k], kNone);
          EXPECT_EQ(first->contract(legs[4 * i + k]), list[i].contracts[k]);
        }
      }
      combinations += list.size();
    }
    EXPECT_GT(combinations, 0u);
  }
  ASSERT_EQ(f.registry().Rebuild(), 0);
  auto lock = f.registry().ReadLock();
  std::shared_ptr<const BoardLayout> second = BoardLayout::Of(f.registry());
  EXPECT_NE(second, first);  // new records, new layout
  ASSERT_NE(second->LegsOf(f.registry().condor_list()), nullptr);
  EXPECT_EQ(second->contract(second->LegsOf(f.registry().condor_list())[0]), f.registry().condor_list()[0].contracts[0]);
}

// A spare snapshot serves only its own layout, and one taken again for another request reads the
// same as a new snapshot: its last Prepare and quotes leave nothing behind.
TEST(BoardSnapshotSpares, ASpareServesOnlyItsLayoutAndReadsLikeANewSnapshot) {
  MonitorFixture f(SmallBoard());
  for (int k = 0; k < 5; ++k) {
    QuoteSnapshot q;
    q.last = 0.1 * k + 0.05;
    for (int n = 0; n < 3; ++n) {
      q.bid[n] = q.last - 0.001 * (n + 1);
      q.ask[n] = q.last + 0.001 * (n + 1);
      q.bid_volume[n] = 3 + n;
      q.ask_volume[n] = 4 + n;
    }
    f.quotes.Set("C" + std::to_string(k), q);
    if (k != 2) f.quotes.Set("P" + std::to_string(k), q);  // P2 has no quote
  }
  auto lock = f.registry().ReadLock();
  std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
  OptionFeeRates fees{1.0, 2.0, 0.5, 0.5};
  std::unique_ptr<BoardSnapshot> first = BoardSnapshot::Take(layout);
  first->Load(f.quotes, 0.03, &fees, 1, 1);
  const BoardSnapshot* given = first.get();
  BoardSnapshot::Give(std::move(first));
  // Another layout gets a new snapshot, this layout the spare.
  auto other_layout = std::make_shared<BoardLayout>(std::vector<const OptionContract*>{layout->contract(0)});
  std::unique_ptr<BoardSnapshot> other = BoardSnapshot::Take(other_layout);
  EXPECT_NE(other.get(), given);
  std::unique_ptr<BoardSnapshot> again = BoardSnapshot::Take(layout);
  ASSERT_EQ(again.get(), given);
  // Other prices and another request: the spare and a new snapshot read the same.
  f.quotes.Erase("C1");
  f.quotes.Set("P2", QuoteSnapshot{});
  CodeFilter filter("510050");
  again->Load(f.quotes, 0.05, &fees, 3, 2, filter);
  BoardSnapshot fresh(layout);
  fresh.Load(f.quotes, 0.05, &fees, 3, 2, filter);
  ASSERT_EQ(again->contract_count(), fresh.contract_count());
  for (uint32_t i = 0; i < fresh.contract_count(); ++i) {
    const BoardSnapshot::Entry& a = again->entries()[i];
    const BoardSnapshot::Entry& b = fresh.entries()[i];
    SCOPED_TRACE(b.stock_code);
    EXPECT_EQ(a.contract, b.contract);
    EXPECT_EQ(a.quoted, b.quoted);
    EXPECT_EQ(a.bid, b.bid);
    EXPECT_EQ(a.ask, b.ask);
    EXPECT_EQ(a.bid_sum, b.bid_sum);
    EXPECT_EQ(a.ask_sum, b.ask_sum);
    EXPECT_EQ(a.deposit_interest, b.deposit_interest);
    EXPECT_EQ(a.fee_per_unit, b.fee_per_unit);
    EXPECT_EQ(a.stock_quoted, b.stock_quoted);
    EXPECT_EQ(again->hot()[i].bid, fresh.hot()[i].bid);
    EXPECT_EQ(again->hot()[i].ask, fresh.hot()[i].ask);
  }
  BoardSnapshot::Give(std::move(again));
  BoardSnapshot::Give(std::move(other));
}

// The contract -> combinations index every monitor over a layout shares: each entry lists exactly
// the combinations with a leg on it, in list order, and the same index is handed out every time.
TEST(BoardLayoutTest, CombinationsOfEachEntryAreThoseWithALegOnIt) {
  MonitorFixture f(SmallBoard());
  auto lock = f.registry().ReadLock();
  std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
  for (int family = 0; family < kCombinationFamilyCount; ++family) {
    SCOPED_TRACE(family);
    const CombinationList& list = f.registry().list(static_cast<CombinationFamily>(family));
    const std::vector<std::vector<uint32_t>>* index = layout->CombinationsOf(list);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(layout->CombinationsOf(list), index);
    ASSERT_EQ(index->size(), layout->size());
    const uint32_t* legs = layout->LegsOf(list);
    for (uint32_t e = 0; e < layout->size(); ++e) {
      std::vector<uint32_t> expected;
      for (uint32_t i = 0; i < list.size(); ++i) {
        if (std::count(legs + 4 * i, legs + 4 * i + 4, e) > 0) {
          for (int k = 0; k < 4; ++k) {
            if (legs[4 * i + k] == e) expected.push_back(i);
          }
        }
      }
      EXPECT_EQ((*index)[e], expected) << "entry " << e;
    }
  }
  const CombinationList other;  // a list the layout was not made over
  EXPECT_EQ(layout->CombinationsOf(other), nullptr);
}

// Calls and puts of two underlyings, two months and six strikes, with quotes drawn at random so
// that many bounds of every strategy break (and some legs have no quote or a zero side).
std::vector<vantix::BoardRow> RandomBoard(std::vector<std::string>* codes) {
  std::vector<vantix::BoardRow> rows;
  for (const std::string underlying : {"510050", "510300"}) {
    for (int date : {20990327, 20990626}) {
      for (int k = 0; k < 6; ++k) {
        for (const char* type : {"1", "2"}) {
          const std::string code = underlying + type + std::to_string(date % 10000) + "_" + std::to_string(k);
          rows.push_back(Row(code, type, 2.0 + 0.1 * k, date, underlying));
          codes->push_back(code);
        }
      }
    }
    codes->push_back(underlying);
  }
  return rows;
}

void Quote(scan_test::FakeQuotes& quotes, const std::vector<std::string>& codes, std::mt19937& rng) {
  std::uniform_real_distribution<double> mid(0.005, 0.6);
  std::uniform_real_distribution<double> spread(0.0, 0.03);
  std::uniform_int_distribution<int> odd(0, 19);
  for (const std::string& code : codes) {
    const int roll = odd(rng);
    if (roll == 0) {
      quotes.Erase(code);
      continue;
    }
    QuoteSnapshot q;
    const double m = code.size() == 6 ? 2.0 + mid(rng) : mid(rng);
    q.last = roll == 1 ? 0.0 : m;
    for (int n = 0; n < 5; ++n) {
      q.bid[n] = roll == 2 ? 0.0 : std::max(0.0001, m - spread(rng) - 0.001 * n);
      q.ask[n] = m + spread(rng) + 0.001 * n;
      q.bid_volume[n] = 1 + n;
      q.ask_volume[n] = 2 + n;
    }
    quotes.Set(code, q);
  }
}

// The pre-tests only skip combinations whose visit would build nothing and write nothing: with
// them and without them, every request packs the same bytes and writes the same lines.
TEST(ScanPretestTest, SkippingWhatThePretestRulesOutChangesNoReplyAndNoLine) {
  std::vector<std::string> codes;
  MonitorFixture f(RandomBoard(&codes));
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::mt19937 rng(20261225);
  struct Case {
    const char* plan_types;
    const char* show_amount;
    const char* price_type;
  } cases[] = {{"2,3,7", "100000", "1"}, {"2,3,7", "2", "1"}, {"1,2,3,5,6,7,8", "100000", "0"},
               {"3", "5", "3"}};
  int rows_seen = 0;
  for (int board = 0; board < 6; ++board) {
    Quote(f.quotes, codes, rng);
    for (const Case& c : cases) {
      for (int l : {CQZLog::kDebug, CQZLog::kInfo}) {
        SCOPED_TRACE(std::string(c.plan_types) + " show " + c.show_amount + " level " + std::to_string(l));
        log->SetLevelForTest(l);
        auto run = [&](bool pretests, std::vector<std::string>* lines) {
          SetPretestsForTest(pretests);
          f.host.ClearLines();
          EXPECT_EQ(f.Run(Request({{"invest_plan_type", c.plan_types},
                                   {"show_amount", c.show_amount},
                                   {"price_type", c.price_type},
                                   {"amount_type", "3"}})),
                    0);
          *lines = f.host.LinesAt(0);
          std::sort(lines->begin(), lines->end());  // scanners on other threads interleave
          return f.reply_bytes();
        };
        std::vector<std::string> lines_with, lines_without;
        const std::string with = run(true, &lines_with);
        const std::string without = run(false, &lines_without);
        EXPECT_TRUE(with == without);
        EXPECT_TRUE(lines_with == lines_without);
        rows_seen += f.reply()->GetRowCount();
      }
    }
  }
  SetPretestsForTest(true);
  log->SetLevelForTest(level);
  EXPECT_GT(rows_seen, 500);  // the boards broke many bounds
}

}  // namespace
