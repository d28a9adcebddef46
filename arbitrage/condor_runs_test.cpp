// Condor runs found from the legs, what one cycle's prices let a walk skip, and walks that skip it
// against walks that visit everything, on boards built to sit at the edges of the bounds.
#include "arbitrage/condor_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "arbitrage/board_layout.h"
#include "arbitrage/scanner_frame.h"
#include "runtime/qz_log.h"
#include "testing/monitor_test_support.h"

using namespace monitor_test;

namespace {

constexpr uint32_t kNone = BoardLayout::kNone;

// Calls and puts of one underlying at `strikes` strikes 0.1 apart (from 2.0), in two months; the
// contract of `odd_code` (if any) has another multiplier.
std::vector<vantix::BoardRow> Board(int strikes, std::vector<std::string>* codes, const std::string& odd_code = "") {
  std::vector<vantix::BoardRow> rows;
  for (int date : {20990327, 20990626}) {
    for (int k = 0; k < strikes; ++k) {
      for (const char* type : {"1", "2"}) {
        const std::string code = std::string(type[0] == '1' ? "C" : "P") + std::to_string(date % 10000) + "_" +
                                 std::to_string(k);
        rows.push_back(Row(code, type, 2.0 + 0.1 * k, date));
        if (code == odd_code) rows.back().multiplier_unit = 5000;
        codes->push_back(code);
      }
    }
  }
  codes->push_back("510050");
  return rows;
}

TEST(CondorRunsTest, RunsOfARegistryListAreRangesOfSharedSequences) {
  for (const std::string odd : {"", "C0327_4"}) {
    SCOPED_TRACE("odd multiplier: " + odd);
    std::vector<std::string> codes;
    MonitorFixture f(Board(9, &codes, odd));
    auto lock = f.registry().ReadLock();
    std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
    const CombinationList& list = f.registry().condor_list();
    const uint32_t* legs = layout->LegsOf(list);
    const CondorRuns* runs = layout->CondorRunsOf(list);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(layout->CondorRunsOf(list), runs);  // found once, then shared
    size_t covered = 0;
    uint32_t last_end = 0;
    for (const CondorRuns::Run& run : runs->runs()) {
      ASSERT_LE(last_end, run.begin);
      ASSERT_LT(run.begin, run.end);
      last_end = run.end;
      // The sequence the run reads from holds the run's range.
      const auto& starts = runs->starts();
      const auto seq = std::upper_bound(starts.begin(), starts.end(), run.at) - 1;
      ASSERT_LE(run.at + (run.end - run.begin), *(seq + 1));
      for (uint32_t i = run.begin; i < run.end; ++i) {
        const CondorRuns::Pair& p = runs->pairs()[run.at + (i - run.begin)];
        ASSERT_EQ(legs[4 * i], run.first);
        ASSERT_EQ(legs[4 * i + 1], run.second);
        ASSERT_EQ(legs[4 * i + 2], p.third);
        ASSERT_EQ(legs[4 * i + 3], p.fourth);
      }
      covered += run.end - run.begin;
    }
    // Later runs of one gap read suffixes of one sequence: far fewer pairs than condors.
    EXPECT_LT(runs->pairs().size() * 2, list.size());
    if (odd.empty()) {
      EXPECT_EQ(covered, list.size());
    } else {
      EXPECT_GT(covered, list.size() / 2);
    }
  }
  // Over a list the layout was not made over, the layout has no runs.
  const CombinationList other;
  std::vector<std::string> codes;
  MonitorFixture g(Board(3, &codes));
  auto lock = g.registry().ReadLock();
  EXPECT_EQ(BoardLayout::Of(g.registry())->CondorRunsOf(other), nullptr);
}

TEST(CondorRunsTest, AStretchThatIsNoRangeOfASequenceIsLeftOut) {
  // (first, second | third, fourth) per combination.
  const std::vector<uint32_t> legs = {
      0, 1, 2,  3,  0,     1,     4,     5,     0,     1,     6, 7,  // run: a new sequence (2,3) (4,5) (6,7)
      0, 2, 4,  5,  0,     2,     6,     7,                          // run: its suffix
      1, 2, 4,  5,  1,     2,     8,     9,                          // (8,9) is not next in it: left out
      1, 3, 6,  7,  1,     3,     10,    11,                         // runs past its end: left out
      kNone, kNone, kNone, kNone,                                    // a combination to skip
      2, 3, 12, 13,                                                  // a new sequence of one
  };
  const CondorRuns runs(legs.data(), legs.size() / 4);
  ASSERT_EQ(runs.runs().size(), 3u);
  EXPECT_EQ(runs.runs()[0].begin, 0u);
  EXPECT_EQ(runs.runs()[0].end, 3u);
  EXPECT_EQ(runs.runs()[0].at, 0u);
  EXPECT_EQ(runs.runs()[1].begin, 3u);
  EXPECT_EQ(runs.runs()[1].end, 5u);
  EXPECT_EQ(runs.runs()[1].at, 1u);
  EXPECT_EQ(runs.runs()[2].begin, 10u);
  EXPECT_EQ(runs.runs()[2].end, 11u);
  EXPECT_EQ(runs.runs()[2].first, 2u);
  EXPECT_EQ(runs.starts(), (std::vector<uint32_t>{0, 3, 4}));
}

// Quotes with every level at one price. Calls: at their exercise value of 3.0 - K below strike
// `knee`, flat at 0.2 from it on (so condors across the knee sit at the edge of the upper bound and
// those on one side at the edge of the lower one); puts mirrored. Each side of each quote moves by
// a few `step`s at random; some quotes have a zero side or none.
void EdgeQuotes(scan_test::FakeQuotes& quotes, const std::vector<std::string>& codes, int knee, double step,
                std::mt19937& rng, double huge = 0.0) {
  std::uniform_int_distribution<int> steps(-2, 2);
  std::uniform_int_distribution<int> odd(0, 29);
  for (const std::string& code : codes) {
    QuoteSnapshot q;
    if (code == "510050") {
      q.last = 2.4;
      for (int n = 0; n < 5; ++n) q.bid[n] = q.ask[n] = 2.4, q.bid_volume[n] = q.ask_volume[n] = 100;
      quotes.Set(code, q);
      continue;
    }
    const int k = std::stoi(code.substr(code.find('_') + 1));
    const double strike = 2.0 + 0.1 * k;
    double price = 0.0;
    if (code[0] == 'C') price = k < knee ? 3.0 - strike : 0.2;
    if (code[0] == 'P') price = k >= knee ? strike - 1.5 : 0.2;
    const int roll = odd(rng);
    if (roll == 0) {
      quotes.Erase(code);
      continue;
    }
    const double bid = roll == 1 ? 0.0 : price + step * steps(rng);
    const double ask = price + step * steps(rng);
    q.last = price;
    for (int n = 0; n < 5; ++n) {
      q.bid[n] = bid;
      q.ask[n] = ask;
      q.bid_volume[n] = 1 + n;
      q.ask_volume[n] = 2 + n;
    }
    quotes.Set(code, q);
  }
  if (huge != 0.0) {
    QuoteSnapshot q;
    q.last = huge;
    for (int n = 0; n < 5; ++n) q.bid[n] = q.ask[n] = huge, q.bid_volume[n] = q.ask_volume[n] = 1;
    quotes.Set(codes[3], q);
  }
}

// Condor combinations a walk over the fixture's board would skip as whole rests of runs now.
size_t SkippedByRuns(MonitorFixture& f, bool* on) {
  auto lock = f.registry().ReadLock();
  std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
  BoardSnapshot snapshot(layout);
  snapshot.Load(f.quotes, 0.03, nullptr, 1, 1);
  CondorReach reach;
  reach.Prepare(layout->CondorRunsOf(f.registry().condor_list()), snapshot);
  *on = reach.on();
  size_t skipped = 0, cursor = 0;
  const size_t count = f.registry().condor_list().size();
  for (size_t i = 0; i < count;) {
    const size_t next = reach.ResumeAt(i, cursor);
    skipped += next - i;
    i = next > i ? next : i + 1;
  }
  return skipped;
}

// With the pre-tests and without them, the same reply bytes and the same lines, at Debug and Info.
void ExpectSameWithAndWithout(MonitorFixture& f, const char* plan_types, const char* show_amount, int* rows) {
  CQZLog* log = CQZLog::Instance();
  for (int level : {CQZLog::kDebug, CQZLog::kInfo}) {
    SCOPED_TRACE(std::string(plan_types) + " show " + show_amount + " level " + std::to_string(level));
    log->SetLevelForTest(level);
    auto run = [&](bool pretests, std::vector<std::string>* lines) {
      SetPretestsForTest(pretests);
      f.host.ClearLines();
      EXPECT_EQ(f.Run(Request({{"invest_plan_type", plan_types}, {"show_amount", show_amount}})), 0);
      *lines = f.host.LinesAt(0);
      std::sort(lines->begin(), lines->end());  // scanners on other threads interleave
      return f.reply_bytes();
    };
    std::vector<std::string> lines_with, lines_without;
    const std::string with = run(true, &lines_with);
    const std::string without = run(false, &lines_without);
    EXPECT_TRUE(with == without);
    EXPECT_TRUE(lines_with == lines_without);
    *rows += f.reply()->GetRowCount();
  }
  SetPretestsForTest(true);
}

// Bounds that hold, or fail, by a few steps of 1e-9 up to 1e-5 (the tolerance of the bounds is
// 1e-9, the skipping's margin 1e-7), on boards with zero sides, missing quotes and a contract of
// another multiplier: skipping changes no reply and no line.
TEST(CondorRunsTest, SkippingRunsChangesNoReplyAtTheEdgesOfTheBounds) {
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::vector<std::string> codes;
  MonitorFixture f(Board(8, &codes, "P0626_5"));
  std::mt19937 rng(7);
  int rows = 0;
  size_t skipped = 0;
  for (double step : {1e-9, 1.5e-9, 5e-9, 1e-8, 5e-8, 1e-7, 2e-7, 1e-6, 1e-5}) {
    for (int knee : {3, 5}) {
      for (int board = 0; board < 3; ++board) {
        SCOPED_TRACE("step " + std::to_string(step) + " knee " + std::to_string(knee));
        EdgeQuotes(f.quotes, codes, knee, step, rng);
        bool on = false;
        skipped += SkippedByRuns(f, &on);
        EXPECT_TRUE(on);
        ExpectSameWithAndWithout(f, "3", "100000", &rows);
        ExpectSameWithAndWithout(f, "1,3", "3", &rows);
      }
    }
  }
  log->SetLevelForTest(level);
  EXPECT_GT(rows, 500);      // many condors held by a few steps
  EXPECT_GT(skipped, 100u);  // and many runs were skipped
}

// A price or strike of a million or more turns the skipping off (the rounding argument needs a
// bound): the walk then visits what the per-combination pre-test lets through, with the same reply.
TEST(CondorRunsTest, AHugePriceTurnsTheSkippingOff) {
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::vector<std::string> codes;
  MonitorFixture f(Board(6, &codes));
  std::mt19937 rng(11);
  int rows = 0;
  for (double huge : {0.0, 999999.0, 1e6, 1e300}) {
    SCOPED_TRACE(huge);
    EdgeQuotes(f.quotes, codes, 3, 1e-8, rng, huge);
    bool on = false;
    const size_t skipped = SkippedByRuns(f, &on);
    EXPECT_EQ(on, huge < 1e6);
    if (!on) {
      EXPECT_EQ(skipped, 0u);
    }
    ExpectSameWithAndWithout(f, "3", "100000", &rows);
  }
  log->SetLevelForTest(level);
  EXPECT_GT(rows, 0);
}

}  // namespace
