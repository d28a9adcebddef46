// Condor runs found from the legs, what one cycle's prices let a walk skip, and walks that skip it
// against walks that visit everything, on boards built to sit at the edges of the bounds.
#include "arbitrage/leg_runs.h"

#include "arbitrage/box_reach.h"
#include "arbitrage/condor_reach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <utility>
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

// Every run of `list`: its combinations have its first pair and, place by place, the pairs of a range
// of one sequence. Answers how many combinations the runs hold.
size_t ExpectRunsMatchTheLegs(const LegRuns& runs, const uint32_t* legs) {
  size_t covered = 0;
  uint32_t last_end = 0;
  for (const LegRuns::Run& run : runs.runs()) {
    EXPECT_LE(last_end, run.begin);
    EXPECT_LT(run.begin, run.end);
    last_end = run.end;
    const auto& starts = runs.starts();
    const auto seq = std::upper_bound(starts.begin(), starts.end(), run.at) - 1;
    EXPECT_LE(run.at + (run.end - run.begin), *(seq + 1));
    for (uint32_t i = run.begin; i < run.end; ++i) {
      const LegRuns::Pair& p = runs.pairs()[run.at + (i - run.begin)];
      EXPECT_EQ(legs[4 * i], run.first);
      EXPECT_EQ(legs[4 * i + 1], run.second);
      EXPECT_EQ(legs[4 * i + 2], p.third);
      EXPECT_EQ(legs[4 * i + 3], p.fourth);
    }
    covered += run.end - run.begin;
  }
  return covered;
}

TEST(LegRunsTest, CondorAndBoxRunsOfARegistryAreRangesOfSharedSequences) {
  for (const std::string odd : {"", "C0327_4"}) {
    SCOPED_TRACE("odd multiplier: " + odd);
    std::vector<std::string> codes;
    MonitorFixture f(Board(9, &codes, odd));
    auto lock = f.registry().ReadLock();
    std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
    for (const CombinationList* list : {&f.registry().condor_list(), &f.registry().box_list()}) {
      const LegRuns* runs = layout->RunsOf(*list);
      ASSERT_NE(runs, nullptr);
      EXPECT_EQ(layout->RunsOf(*list), runs);  // found once, then shared
      const size_t covered = ExpectRunsMatchTheLegs(*runs, layout->LegsOf(*list));
      // Later runs read suffixes of the sequences of earlier ones: far fewer pairs than combinations.
      EXPECT_LT(runs->pairs().size() * 2, list->size());
      if (odd.empty()) {
        EXPECT_EQ(covered, list->size());
      } else {
        EXPECT_GT(covered, list->size() / 2);
      }
    }
  }
  // Over a list the layout was not made over, the layout has no runs.
  const CombinationList other;
  std::vector<std::string> codes;
  MonitorFixture g(Board(3, &codes));
  auto lock = g.registry().ReadLock();
  EXPECT_EQ(BoardLayout::Of(g.registry())->RunsOf(other), nullptr);
}

TEST(LegRunsTest, AStretchThatIsNoRangeOfASequenceIsLeftOut) {
  // (first, second | third, fourth) per combination.
  const std::vector<uint32_t> legs = {
      0, 1, 2,  3,  0,     1,     4,     5,     0,     1,     6, 7,  // run: a new sequence (2,3) (4,5) (6,7)
      0, 2, 4,  5,  0,     2,     6,     7,                          // run: its suffix
      1, 2, 4,  5,  1,     2,     8,     9,                          // (8,9) is not next in it: left out
      1, 3, 6,  7,  1,     3,     10,    11,                         // runs past its end: left out
      kNone, kNone, kNone, kNone,                                    // a combination to skip
      2, 3, 12, 13,                                                  // a new sequence of one
  };
  const LegRuns runs(legs.data(), legs.size() / 4);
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

// Dead runs back to back are passed over in one step, and nothing outside them: for every choice of
// dead runs and every place a walk may start at, the walk comes exactly to the combinations outside
// dead runs and to the first combination of each stretch of dead ones.
TEST(LegRunsTest, ChainsOfDeadRunsSkipJustTheirCombinations) {
  const std::vector<uint32_t> legs = {
      0, 1, 2,  3,  0,     1,     4,     5,     0, 1, 6, 7,  // run 0 [0, 3): the sequence (2,3) (4,5) (6,7)
      0, 2, 4,  5,  0,     2,     6,     7,                  // run 1 [3, 5)
      0, 3, 6,  7,                                           // run 2 [5, 6)
      kNone, kNone, kNone, kNone,                            // in no run
      1, 2, 4,  5,  1,     2,     6,     7,                  // run 3 [7, 9)
      1, 3, 6,  7,                                           // run 4 [9, 10)
      1, 4, 8,  9,                                           // run 5 [10, 11): a sequence of its own
      2, 3, 2,  3,  2,     3,     4,     5,                  // run 6 [11, 13)
  };
  const size_t count = legs.size() / 4;
  const LegRuns runs(legs.data(), count);
  const size_t n = runs.runs().size();
  ASSERT_EQ(n, 7u);
  ASSERT_EQ(runs.runs()[3].begin, 7u);
  std::vector<uint32_t> after;
  for (unsigned dead = 0; dead < 1u << n; ++dead) {
    runs.ChainDead(after, [&](const LegRuns::Run& run) { return (dead >> (&run - runs.runs().data()) & 1) != 0; });
    std::vector<bool> in_dead(count, false);
    for (size_t r = 0; r < n; ++r)
      for (uint32_t i = runs.runs()[r].begin; i < runs.runs()[r].end; ++i) in_dead[i] = (dead >> r & 1) != 0;
    for (size_t start = 0; start < count; ++start) {
      SCOPED_TRACE("dead runs " + std::to_string(dead) + " from " + std::to_string(start));
      std::vector<size_t> came, expected_came, visited, expected_visited;
      for (size_t i = start; i < count; ++i) {
        if (!in_dead[i] || i == start || !in_dead[i - 1]) expected_came.push_back(i);
        if (!in_dead[i]) expected_visited.push_back(i);
      }
      size_t cursor = 0;
      for (size_t i = start; i < count;) {
        came.push_back(i);
        const size_t next = runs.ResumeAt(i, cursor, after, [](const LegRuns::Run&, size_t) { return false; });
        ASSERT_GE(next, i);
        if (next == i) visited.push_back(i);
        i = next > i ? next : i + 1;
      }
      EXPECT_EQ(came, expected_came);
      EXPECT_EQ(visited, expected_visited);
    }
  }
}

// Quotes with every level at one price. Calls: at their exercise value of 3.0 - K below strike
// `knee`, flat at 0.2 from it on (so condors across the knee sit at the edge of the upper bound and
// those on one side at the edge of the lower one); puts mirrored. With `flat_first` the other way
// round: flat at the knee's value below it, at their exercise value from it on (so the verticals at
// the edge of the upper bounds come last in their runs). Each side of each quote moves by a few
// `step`s at random; some quotes have a zero side or none.
void EdgeQuotes(scan_test::FakeQuotes& quotes, const std::vector<std::string>& codes, int knee, double step,
                std::mt19937& rng, double huge = 0.0, bool flat_first = false) {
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
    if (flat_first) {
      const double at_knee = 2.0 + 0.1 * knee;
      if (code[0] == 'C') price = 3.0 - std::max(strike, at_knee);
      if (code[0] == 'P') price = std::max(strike, at_knee) - 1.5;
    } else {
      if (code[0] == 'C') price = k < knee ? 3.0 - strike : 0.2;
      if (code[0] == 'P') price = k >= knee ? strike - 1.5 : 0.2;
    }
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
  reach.Prepare(layout->RunsOf(f.registry().condor_list()), snapshot);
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

// Combinations of the counted strategy the walks came to (the first of a skipped stretch included).
std::atomic<char> g_counted{0};
std::atomic<size_t> g_steps{0};
void CountSteps(char strategy) {
  if (strategy == g_counted.load()) ++g_steps;
}

// With the pre-tests and without them, the same reply bytes and the same lines, at Debug and Info;
// `steps` (if given) adds the combinations of strategy `counted` each walk came to.
void ExpectSameWithAndWithout(MonitorFixture& f, const char* plan_types, const char* show_amount, int* rows,
                              size_t (*steps)[2] = nullptr, char counted = '7') {
  CQZLog* log = CQZLog::Instance();
  for (int level : {CQZLog::kDebug, CQZLog::kInfo}) {
    SCOPED_TRACE(std::string(plan_types) + " show " + show_amount + " level " + std::to_string(level));
    log->SetLevelForTest(level);
    auto run = [&](bool pretests, std::vector<std::string>* lines) {
      SetPretestsForTest(pretests);
      f.host.ClearLines();
      g_steps = 0;
      g_counted = counted;
      SetScanHookForTest(&CountSteps);
      EXPECT_EQ(f.Run(Request({{"invest_plan_type", plan_types}, {"show_amount", show_amount}})), 0);
      SetScanHookForTest(nullptr);
      if (steps != nullptr) (*steps)[pretests ? 0 : 1] += g_steps.load();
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
TEST(CondorReachTest, SkippingRunsChangesNoReplyAtTheEdgesOfTheBounds) {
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
TEST(CondorReachTest, AHugePriceTurnsTheSkippingOff) {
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

void ParityQuotes(scan_test::FakeQuotes& quotes, const std::vector<std::string>& codes, double step,
                  std::mt19937& rng, double huge = 0.0, double tilt = 0.0);

TEST(LegRunsTest, VerticalRunsHoldOneFirstContractAndOneOptionType) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(7, &codes));
  auto lock = f.registry().ReadLock();
  std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
  const CombinationList& list = f.registry().vertical_list();
  const uint32_t* legs = layout->LegsOf(list);
  const LegRuns* runs = layout->RunsOf(list);
  ASSERT_NE(runs, nullptr);
  size_t covered = 0;
  for (const LegRuns::Run& run : runs->runs()) {
    EXPECT_EQ(run.first, run.second);
    for (uint32_t i = run.begin; i < run.end; ++i) {
      const LegRuns::Pair& p = runs->pairs()[run.at + (i - run.begin)];
      EXPECT_EQ(legs[4 * i], run.first);
      EXPECT_EQ(legs[4 * i + 1], p.third);
      EXPECT_EQ(p.third, p.fourth);
      EXPECT_EQ(static_cast<uint8_t>(list[i].option_type), run.kind);
    }
    covered += run.end - run.begin;
  }
  EXPECT_EQ(covered, list.size());
  EXPECT_LT(runs->pairs().size() * 2, list.size());
}

// Verticals at the edges of their bounds (the condor boards: calls at their exercise value below
// the knee and flat above it, puts mirrored, sides moved by steps of 1e-9 up to 1e-5): skipping
// runs above Debug changes no reply, and it does skip.
TEST(VerticalReachTest, SkippingRunsChangesNoReplyAtTheEdgesOfTheBounds) {
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::vector<std::string> codes;
  MonitorFixture f(Board(8, &codes, "C0626_2"));
  std::mt19937 rng(13);
  int rows = 0;
  size_t steps[2] = {0, 0};  // with, without the pre-tests
  for (double huge : {0.0, 1e7}) {
    for (double step : {1e-9, 1.5e-9, 5e-9, 1e-8, 1e-7, 2e-7, 1e-6, 1e-5}) {
      for (int knee : {2, 4, 6}) {
        for (bool flat_first : {false, true}) {
          SCOPED_TRACE("step " + std::to_string(step) + " knee " + std::to_string(knee) +
                       (flat_first ? " flat first" : ""));
          EdgeQuotes(f.quotes, codes, knee, step, rng, huge, flat_first);
          ExpectSameWithAndWithout(f, "1", "100000", &rows);
          ExpectSameWithAndWithout(f, "1", "2", &rows);
        }
      }
    }
  }
  EXPECT_GT(rows, 500);
  // Quotes near parity, with spreads: most verticals hold no bound, and whole runs are skipped.
  for (int board = 0; board < 6; ++board) {
    ParityQuotes(f.quotes, codes, 1e-3, rng, 0.0, 0.002 * (board % 2));
    ExpectSameWithAndWithout(f, "1", "10", &rows, &steps, '1');
  }
  log->SetLevelForTest(level);
  EXPECT_LT(steps[0] * 5, steps[1] * 4);  // over a fifth of the walks skipped (none at Debug)
}

// Quotes near put-call parity around 2.4 (calls max(2.4 - K, 0) + 0.05, puts max(K - 2.4, 0) + 0.05),
// the calls tilted by a few `tilt`s that vary with the strike, each side moved by a few `step`s at
// random: many boxes hold, by yields that tie or differ by a step times the multiplier, so that the
// lane's worst kept place sits among them.
void ParityQuotes(scan_test::FakeQuotes& quotes, const std::vector<std::string>& codes, double step,
                  std::mt19937& rng, double huge, double tilt) {
  std::uniform_int_distribution<int> steps(-2, 2);
  std::uniform_int_distribution<int> odd(0, 29);
  for (const std::string& code : codes) {
    QuoteSnapshot q;
    double price = 2.4;
    if (code != "510050") {
      const int k = std::stoi(code.substr(code.find('_') + 1));
      const double strike = 2.0 + 0.1 * k;
      price = (code[0] == 'C' ? std::max(2.4 - strike, 0.0) + tilt * ((k * 5) % 7) : std::max(strike - 2.4, 0.0)) +
              0.05;
    }
    const int roll = odd(rng);
    if (roll == 0 && code != "510050") {
      quotes.Erase(code);
      continue;
    }
    const double bid = roll == 1 ? 0.0 : price + step * steps(rng);
    const double ask = price + step * steps(rng);
    q.last = price;
    for (int n = 0; n < 5; ++n) {
      q.bid[n] = bid;
      q.ask[n] = ask;
      q.bid_volume[n] = 1 + n % 2;
      q.ask_volume[n] = 1 + n % 3;
    }
    quotes.Set(code, q);
  }
  if (huge != 0.0) {
    QuoteSnapshot q;
    q.last = huge;
    for (int n = 0; n < 5; ++n) q.bid[n] = q.ask[n] = huge, q.bid_volume[n] = q.ask_volume[n] = 1;
    quotes.Set(codes[2], q);
  }
}

// Boxes held by tied and nearly tied yields, few places kept (the lane fills at once) or all of
// them (no lane bound), zero sides, missing quotes, a pair of mixed multipliers, one price so large
// that the skipping is off: skipping changes no reply and no line, and it does skip.
TEST(BoxReachTest, SkippingRunsTheLaneTurnsAwayChangesNoReply) {
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  std::vector<std::string> codes;
  MonitorFixture f(Board(8, &codes, "P0626_5"));
  std::mt19937 rng(5);
  int rows = 0;
  size_t box_steps[2] = {0, 0};  // with, without the pre-tests
  for (double huge : {0.0, 1e297}) {
    for (double step : {1e-9, 1e-7, 1e-5, 1e-3}) {
      for (int board = 0; board < 4; ++board) {
        const double tilt = board % 2 == 0 ? 0.0 : 0.002;
        SCOPED_TRACE("step " + std::to_string(step) + " huge " + std::to_string(huge) + " tilt " +
                     std::to_string(tilt));
        ParityQuotes(f.quotes, codes, step, rng, huge, tilt);
        for (const char* show : {"1", "2", "5", "100000"}) ExpectSameWithAndWithout(f, "7", show, &rows, &box_steps);
        ExpectSameWithAndWithout(f, "2,3,7", "3", &rows);
      }
    }
  }
  log->SetLevelForTest(level);
  EXPECT_GT(rows, 300);
  EXPECT_LT(box_steps[0] * 10, box_steps[1] * 9);  // and the skipping did skip
}

// A run is skipped only once the lane is full and its worst kept low yield is above the run's best
// yield plus the margin: a tie keeps it walked. With wide spreads every box of the run loses money,
// and still a lane that is not full turns none away.
TEST(BoxReachTest, ARunIsSkippedOnlyBelowAFullLanesWorstPlace) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(4, &codes));
  for (double spread : {0.01, 0.2}) {
    SCOPED_TRACE(spread);
    for (const std::string& code : codes) f.quotes.Set(code, scan_test::Quote(0.3, 0.3 + spread, 5, 5));
    auto lock = f.registry().ReadLock();
    std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
    BoardSnapshot snapshot(layout);
    snapshot.Load(f.quotes, 0.03, nullptr, 1, 1);
    const LegRuns* runs = layout->RunsOf(f.registry().box_list());
    ASSERT_NE(runs, nullptr);
    ASSERT_FALSE(runs->runs().empty());
    BoxReach reach;
    reach.Prepare(runs, snapshot);
    ASSERT_TRUE(reach.on());
    const LegRuns::Run& run = runs->runs()[0];
    const double best = reach.BestFrom(run, 0);
    // Run 0 pairs strike 2.0 with 2.1 to 2.3: the best is the reverse box to 2.3, (0.3 - 2 spread) M.
    EXPECT_NEAR(best, (0.3 - 2 * spread) * 10000, 1e-6);
    struct Case {
      int places;        // the lane's bound
      int inserts;       // of one place at worst_low
      double worst_low;
      bool skipped;
    } cases[] = {
        {2, 1, best + 1.0, false},                 // not full: nothing is turned away yet
        {2, 0, 0.0, false},                        // nothing kept at all
        {1, 1, best, false},                       // a tie may still be kept
        {1, 1, std::nextafter(best, 1e300), true},  // just above: every box of the run is turned away
        {1, 1, best - 1.0, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.worst_low);
      OpportunityStore store(c.places);
      OpportunityStore::Lane lane(store, 0);
      if (c.inserts > 0) lane.Insert(OpportunityStore::Key{c.worst_low, c.worst_low, 1, "x"}, ArbitrageOpportunity{});
      size_t cursor = 0;
      EXPECT_EQ(reach.ResumeAt(run.begin, cursor, &lane), c.skipped ? run.end : run.begin);
      cursor = 0;
      EXPECT_EQ(reach.ResumeAt(run.begin, cursor, nullptr), run.begin);  // no lane: no bound
    }
  }
}

// With a floor, a walk's steps over the box list: from each place it goes on from, only past
// combinations whose runs have no box of the floor's yield or more from there on, and past a run
// whose best from there is below it always; back-to-back runs wholly below it are passed in one
// step. Floors at the runs' own bests (ties are kept), between them and above them all, on boards
// with zero sides and missing quotes.
TEST(BoxReachTest, AFloorPassesOverWhatNoBoxOfItsYieldIsIn) {
  std::vector<std::string> codes;
  MonitorFixture f(Board(8, &codes, "P0626_5"));
  std::mt19937 rng(23);
  size_t dead_runs = 0;
  for (int board = 0; board < 8; ++board) {
    ParityQuotes(f.quotes, codes, 1e-3, rng, 0.0, 0.002 * (board % 2));
    auto lock = f.registry().ReadLock();
    std::shared_ptr<const BoardLayout> layout = BoardLayout::Of(f.registry());
    BoardSnapshot snapshot(layout);
    snapshot.Load(f.quotes, 0.03, nullptr, 1, 1);
    const CombinationList& list = f.registry().box_list();
    snapshot.LegsOf(StrategyIndexOf('7'), list);
    const LegRuns* runs = snapshot.RunsOf(StrategyIndexOf('7'), list);
    ASSERT_NE(runs, nullptr);
    BoxReach reach;
    reach.Prepare(runs, snapshot);
    ASSERT_TRUE(reach.on());
    // Per combination: the best of its run from its place on (+inf outside the runs, where
    // nothing may be skipped).
    std::vector<double> best(list.size(), std::numeric_limits<double>::infinity());
    std::vector<double> wholes;
    for (const LegRuns::Run& run : runs->runs()) {
      for (uint32_t i = run.begin; i < run.end; ++i) best[i] = reach.BestFrom(run, i - run.begin);
      if (reach.BestFrom(run, 0) > -1e300) wholes.push_back(reach.BestFrom(run, 0));
    }
    ASSERT_GT(wholes.size(), 4u);
    std::sort(wholes.begin(), wholes.end());
    for (double floor : {wholes[0], wholes[wholes.size() / 2], std::nextafter(wholes[wholes.size() / 2], 1e300),
                         wholes.back(), wholes.back() + 1.0}) {
      SCOPED_TRACE(floor);
      reach.Prepare(runs, snapshot);
      reach.SetFloor(floor);
      size_t cursor = 0, steps = 0;
      for (size_t i = 0; i < list.size(); ++steps) {
        const size_t next = reach.ResumeAt(i, cursor, nullptr);
        ASSERT_GE(next, i);
        for (size_t k = i; k < next; ++k) ASSERT_LT(best[k], floor) << k;
        if (best[i] < floor) {
          EXPECT_GT(next, i);
        }
        i = next > i ? next : i + 1;
      }
      // At most a step per combination outside the runs wholly below the floor, and one per stretch
      // of such runs back to back.
      size_t bound = list.size(), dead = 0;
      const std::vector<LegRuns::Run>& all = runs->runs();
      for (size_t r = 0; r < all.size(); ++r) {
        if (!(reach.BestFrom(all[r], 0) < floor)) continue;
        ++dead;
        bound -= all[r].end - all[r].begin;
        const bool follows = r > 0 && all[r - 1].end == all[r].begin && reach.BestFrom(all[r - 1], 0) < floor;
        if (!follows) ++bound;
      }
      EXPECT_LE(steps, bound);
      if (floor > wholes.back()) {
        EXPECT_LT(steps * 4, all.size());  // every run is below it
      }
      dead_runs += dead;
    }
  }
  EXPECT_GT(dead_runs, 100u);
}

// What a box walk hands over: each place's keys and mark, and the opportunity that stands there.
struct Handed {
  double low, high;
  int open;
  std::string name;
  bool shadows;
  uint32_t combination;
  int arbi_type;
  double total_cost;
  bool operator==(const Handed&) const = default;
};

std::vector<Handed> WalkBoxes(const scan_test::Board& board, const BoardSnapshot& snapshot,
                              const MonitorParameters& params, int64_t places, const OpportunityStore::Key* cutoff,
                              const std::vector<uint8_t>* only, bool debug) {
  OpportunityStore store(places);
  if (cutoff != nullptr) store.SetCutoff(*cutoff);
  std::atomic<bool> stop{false};
  ScanContext ctx{params, snapshot, store, stop, CQZLog::Instance(), debug};
  ctx.only = only;
  ScanBox(board.lists().box, ctx);
  std::vector<Handed> out;
  for (auto& [key, o] : store.Drain()) {
    out.push_back(Handed{key.low_yield, key.high_yield, key.open_amount, key.plan_name, key.shadows, o.combination,
                         o.arbi_type, o.total_cost});
  }
  return out;
}

// Prices on a coarse grid near parity, so that many boxes tie, and a second underlying whose
// contracts carry the first one's code (its boxes have the same names): with its quotes copied, its
// boxes take the very places of the first one's. Bounded lanes of 1 to 12 places, with and without
// a cutoff, a least open amount and a filter of the combinations to visit: the walk that drops what
// ranks after its floor hands over what the walk without any skipping does, in the same order, at
// Debug (where the floor is off) and above.
TEST(BoxReachTest, TheFloorLeavesWhatTheLaneHandsOverAsItWas) {
  CQZLog* log = CQZLog::Instance();
  const int level = log->Level();
  log->SetLevelForTest(CQZLog::kInfo);
  scan_test::Board board;
  std::vector<std::pair<std::string, std::string>> twins;  // (code, code of its twin)
  for (int k = 0; k < 12; ++k) {
    for (const char* type : {"1", "2"}) {
      const std::string code = std::string(type[0] == '1' ? "C" : "P") + std::to_string(k);
      board.Add(code, type, 2.0 + 0.1 * k);
      board.Add("X" + code, type, 2.0 + 0.1 * k, 20240327, 10000, "X").target_report_code = "510050";
      twins.emplace_back(code, "X" + code);
    }
  }
  board.Build();
  ASSERT_GT(board.lists().box.size(), 30u);
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> tick(-2, 2), volume(1, 4), coin(0, 3);
  size_t compared = 0, marked = 0, steps[2] = {0, 0};  // steps above Debug, at Debug
  for (int trial = 0; trial < 60; ++trial) {
    scan_test::FakeQuotes quotes;
    const bool copy = trial % 2 == 0;
    for (const auto& [code, twin] : twins) {
      const int k = std::stoi(code.substr(1));
      const double strike = 2.0 + 0.1 * k;
      const double fair = code[0] == 'C' ? std::max(2.3 - strike, 0.0) + 0.05 : std::max(strike - 2.3, 0.0) + 0.05;
      QuoteSnapshot q;
      for (const std::string& c : {code, twin}) {
        if (c == code || !copy) {
          const double ask = fair + 0.01 * tick(rng) + 0.01;
          const int roll = coin(rng);
          const double bid = roll == 0 && k % 3 == 0 ? 0.0 : ask - 0.01 * (roll % 2);
          q = scan_test::Quote(std::max(bid, 0.0), ask, volume(rng), volume(rng));
        }
        quotes.Set(c, q);
      }
    }
    MonitorParameters params = scan_test::Params();
    params.min_open_amount = trial % 3 == 0 ? 2 : 0;
    BoardSnapshot snapshot;
    board.AddTo(snapshot);
    snapshot.Load(quotes, params.riskfree_rate, &params.option_fees, params.price_type, params.amount_type);
    // The places of a whole walk, best first, for cutoffs as a kept monitor sets them.
    const std::vector<Handed> all = WalkBoxes(board, snapshot, params, INT64_MAX, nullptr, nullptr, false);
    std::vector<Handed> sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const Handed& a, const Handed& b) {
      return std::tie(b.low, b.high, b.open) < std::tie(a.low, a.high, a.open) ||
             (std::tie(a.low, a.high, a.open) == std::tie(b.low, b.high, b.open) && a.name < b.name);
    });
    std::vector<uint8_t> only(board.lists().box.size());
    for (uint8_t& b : only) b = coin(rng) != 0;
    for (int64_t places : {1, 2, 3, 5, 12}) {
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE("trial " + std::to_string(trial) + " places " + std::to_string(places) + " variant " +
                     std::to_string(variant));
        OpportunityStore::Key cutoff;
        const bool cut = variant == 1 && !sorted.empty();
        if (cut) {
          // At the best place, within the lane's places, at them or past them.
          const size_t place = static_cast<size_t>(trial % 4 * places / 2);
          const Handed& at = sorted[std::min(sorted.size() - 1, place)];
          cutoff = OpportunityStore::Key{at.low, at.high, at.open, at.name};
        }
        const std::vector<uint8_t>* filter = variant == 2 ? &only : nullptr;
        SetPretestsForTest(false);
        const std::vector<Handed> plain =
            WalkBoxes(board, snapshot, params, places, cut ? &cutoff : nullptr, filter, false);
        SetPretestsForTest(true);
        for (bool debug : {false, true}) {
          g_steps = 0;
          g_counted = '7';
          SetScanHookForTest(&CountSteps);
          const std::vector<Handed> skipping =
              WalkBoxes(board, snapshot, params, places, cut ? &cutoff : nullptr, filter, debug);
          SetScanHookForTest(nullptr);
          steps[debug ? 1 : 0] += g_steps.load();
          EXPECT_TRUE(skipping == plain);
        }
        compared += plain.size();
        for (const Handed& h : plain) marked += h.shadows ? 1 : 0;
      }
    }
  }
  SetPretestsForTest(true);
  log->SetLevelForTest(level);
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(marked, 50u);                // equal places of the twins were dropped and marked
  EXPECT_LT(steps[0], steps[1]);         // the floor did skip rests of runs the lane alone walks
}

}  // namespace
