#include "arbitrage/opportunity_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "arbitrage/scan_test_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kUnbounded = INT64_MAX;

// One insert; `id` travels in total_fee so that a head tells which insert it is.
struct In {
  double low, high;
  int amount;
  const char* name;
  int id;
};

ArbitrageOpportunity Tagged(int id, char strategy = '1') {
  ArbitrageOpportunity o;
  o.strategy = strategy;
  o.total_fee = id;
  return o;
}

std::vector<int> WalkIds(OpportunityStore& store, int64_t per_strategy = kUnbounded) {
  std::vector<int> ids;
  for (const OpportunityStore::Head& head : store.WalkOrder(per_strategy)) {
    ids.push_back(static_cast<int>(head.opportunity->total_fee));
  }
  return ids;
}

struct LaneCase {
  const char* what;
  int64_t bound;
  std::vector<In> inserts;
  std::vector<int> walk;  // ids of the heads, in walk order
  size_t stored;          // entries the store holds once the lane has ended
};

TEST(OpportunityStoreLane, KeepsTheBestDistinctPlaces) {
  const LaneCase cases[] = {
      {"first inserted wins at an equal place", 3,
       {{5, 5, 1, "a", 1}, {5, 5, 1, "a", 2}, {4, 0, 0, "b", 3}, {5, 5, 1, "a", 4}}, {1, 3}, 2},
      {"an equal place of the only kept one stays first", 1, {{5, 5, 1, "a", 1}, {5, 5, 1, "a", 2}}, {1}, 1},
      {"the worst place is evicted by a better one", 2,
       {{1, 0, 0, "p", 1}, {2, 0, 0, "q", 2}, {3, 0, 0, "r", 3}, {0, 0, 0, "s", 4}}, {3, 2}, 2},
      {"a better place shifts the kept ones down", 3,
       {{3, 0, 0, "a", 1}, {1, 0, 0, "b", 2}, {2, 0, 0, "c", 3}, {5, 0, 0, "d", 4}, {4, 0, 0, "e", 5}}, {4, 5, 1}, 3},
      {"an evicted place stays out", 2,
       {{1, 0, 0, "p", 1}, {2, 0, 0, "q", 2}, {3, 0, 0, "r", 3}, {1, 0, 0, "p", 4}}, {3, 2}, 2},
      {"equal low: higher high first", 2, {{5, 1, 0, "a", 1}, {5, 3, 0, "b", 2}, {5, 2, 0, "c", 3}}, {2, 3}, 2},
      {"equal yields: larger amount first", 2, {{5, 5, 1, "a", 1}, {5, 5, 3, "b", 2}, {5, 5, 2, "c", 3}}, {2, 3}, 2},
      {"all but the name equal: name ascending", 2,
       {{5, 5, 1, "c", 1}, {5, 5, 1, "a", 2}, {5, 5, 1, "b", 3}}, {2, 3}, 2},
      // Byte order: upper case before lower case, GBK lead bytes (0x81 and up) after ASCII.
      {"names in byte order", 2, {{5, 5, 1, "\xb9\xba", 1}, {5, 5, 1, "a", 2}, {5, 5, 1, "B", 3}}, {3, 2}, 2},
      {"negative lows and the unbounded high", 2,
       {{-3, 1, 0, "a", 1}, {-1, 1, 0, "b", 2}, {-1, UNBOUNDED_YIELD, 0, "c", 3}, {-2, 1, 0, "d", 4}}, {3, 2}, 2},
      {"a NaN low never takes a place", 1, {{kNaN, 5, 1, "n", 1}, {-100, 0, 0, "x", 2}}, {2}, 1},
      {"a NaN high never takes a place", 1, {{1, 0, 0, "x", 1}, {9, kNaN, 1, "n", 2}}, {1}, 1},
      {"a NaN is not stored unbounded either", kUnbounded, {{kNaN, kNaN, 0, "n", 1}, {1, kNaN, 0, "m", 2}}, {}, 0},
      {"a bound of 0 keeps nothing", 0, {{1, 1, 1, "a", 1}, {2, 2, 2, "b", 2}}, {}, 0},
      {"a negative bound keeps nothing", -1, {{1, 1, 1, "a", 1}}, {}, 0},
      {"unbounded keeps every insert, equal places too", kUnbounded,
       {{1, 0, 0, "a", 1}, {5, 0, 0, "b", 2}, {5, 0, 0, "b", 3}, {3, 0, 0, "c", 4}}, {2, 4, 1}, 4},
  };
  for (const LaneCase& c : cases) {
    OpportunityStore store(c.bound);
    {
      OpportunityStore::Lane lane(store, 0);
      for (const In& in : c.inserts) lane.Insert({in.low, in.high, in.amount, in.name}, Tagged(in.id));
    }
    EXPECT_EQ(store.size(), c.stored) << c.what;
    EXPECT_EQ(WalkIds(store), c.walk) << c.what;
  }
}

// A cutoff makes a bounded lane start as if it held that place already: nothing after it is kept,
// an equal place is. A lane that drops an equal place marks the one it kept (`shadows`); an unbounded
// lane drops nothing and marks nothing, and takes no cutoff.
TEST(OpportunityStoreLane, CutoffAndMarksOfDroppedEqualPlaces) {
  struct Case {
    const char* what;
    int64_t bound;
    bool has_cutoff;
    OpportunityStore::Key cutoff;
    std::vector<In> inserts;
    std::vector<int> walk;      // ids of the heads, in walk order
    std::vector<int> shadowing; // ids of the entries marked, in insertion order
  };
  const Case cases[] = {
      {"nothing after the cutoff, an equal place kept", 3, true, {3, 0, 0, "m"},
       {{5, 0, 0, "a", 1}, {3, 0, 0, "m", 2}, {3, 0, 0, "z", 3}, {2, 9, 9, "b", 4}}, {1, 2}, {}},
      {"the bound still applies under a cutoff", 1, true, {3, 0, 0, "m"},
       {{4, 0, 0, "a", 1}, {5, 0, 0, "b", 2}, {6, 0, 0, "c", 3}}, {3}, {}},
      {"an unbounded store ignores the cutoff", kUnbounded, true, {3, 0, 0, "m"},
       {{1, 0, 0, "a", 1}, {5, 0, 0, "b", 2}}, {2, 1}, {}},
      {"an equal place dropped marks the kept one", 3, false, {},
       {{5, 5, 1, "a", 1}, {4, 0, 0, "b", 2}, {5, 5, 1, "a", 3}}, {1, 2}, {1}},
      {"an equal place of the worst at the bound marks it", 1, false, {},
       {{5, 5, 1, "a", 1}, {5, 5, 1, "a", 2}}, {1}, {1}},
      {"a marked place evicted takes its mark along", 1, false, {},
       {{1, 0, 0, "a", 1}, {1, 0, 0, "a", 2}, {2, 0, 0, "b", 3}}, {3}, {}},
      {"a place only worse than the kept one marks nothing", 1, false, {},
       {{5, 5, 1, "a", 1}, {5, 5, 1, "b", 2}}, {1}, {}},
      {"unbounded: equal places all kept, none marked", kUnbounded, false, {},
       {{5, 5, 1, "a", 1}, {5, 5, 1, "a", 2}}, {1}, {}},
  };
  for (const Case& c : cases) {
    OpportunityStore store(c.bound);
    if (c.has_cutoff) store.SetCutoff(c.cutoff);
    {
      OpportunityStore::Lane lane(store, 0);
      for (const In& in : c.inserts) lane.Insert({in.low, in.high, in.amount, in.name}, Tagged(in.id));
    }
    EXPECT_EQ(WalkIds(store), c.walk) << c.what;
    std::vector<int> shadowing;
    for (const auto& [key, opportunity] : store.Drain()) {
      if (key.shadows) shadowing.push_back(static_cast<int>(opportunity.total_fee));
    }
    EXPECT_EQ(shadowing, c.shadowing) << c.what;
  }
}

// Under a cutoff the pre-test of the scanners turns away what comes after it before anything is
// built, and lets an equal place through.
TEST(OpportunityStoreLane, CutoffBoundsMayKeepFromTheStart) {
  OpportunityStore store(5);
  store.SetCutoff({3, 2, 7, "m"});
  OpportunityStore::Lane lane(store, 0);
  EXPECT_TRUE(lane.MayKeep(4, -100));
  EXPECT_TRUE(lane.MayKeep(3, 2));
  EXPECT_FALSE(lane.MayKeep(3, 1));
  EXPECT_FALSE(lane.MayKeep(2, 100));
  EXPECT_TRUE(lane.MayKeep(3, 2, 7));
  EXPECT_FALSE(lane.MayKeep(3, 2, 6));
  // Still after a first insert (the lane is far from its bound).
  lane.Insert({9, 0, 0, "a"}, Tagged(1));
  EXPECT_FALSE(lane.MayKeep(2, 100));
}

// An unbounded lane hands its inserts over in batches; a long walk loses none and keeps their order
// at equal places.
TEST(OpportunityStoreLane, UnboundedLaneHandsOverEveryInsert) {
  OpportunityStore store;
  {
    OpportunityStore::Lane lane(store, 0);
    for (int i = 0; i < 1000; ++i) lane.Insert({static_cast<double>(i % 10), 0, 0, "p"}, Tagged(i));
  }
  EXPECT_EQ(store.size(), 1000u);
  const std::vector<int> ids = WalkIds(store);
  ASSERT_EQ(ids.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ids[i], 9 - i);  // the first insert of each low
}

// Two parts of one strategy: at an equal place the lower part's opportunity wins, whichever was
// inserted first; a direct insert comes before both.
TEST(OpportunityStoreLane, LowerPartWinsAnEqualPlace) {
  for (int64_t bound : {int64_t{2}, kUnbounded}) {
    OpportunityStore store(bound);
    {
      OpportunityStore::Lane part1(store, 1);
      OpportunityStore::Lane part0(store, 0);
      part1.Insert({7, 0, 0, "same"}, Tagged(10));
      part0.Insert({7, 0, 0, "same"}, Tagged(0));
    }
    EXPECT_EQ(WalkIds(store), std::vector<int>{0}) << bound;
    store.Insert({7, 0, 0, "same"}, Tagged(99));
    EXPECT_EQ(WalkIds(store), std::vector<int>{99}) << bound;
  }
}

// MayKeep never turns away what the lane would keep, and the lane keeps exactly what the store's
// own per-strategy walk picks from the same inserts, each kept place marked when it was inserted
// more than once; checked on a long random sequence with many ties, for bounds of a few places and
// of many (216 places are drawn), on both sides of where the lane's way of keeping them changes.
TEST(OpportunityStoreLane, AgreesWithTheWalkOfAnUnboundedStore) {
  std::mt19937 random(20240327);
  const char* names[] = {"a", "b", "c"};
  for (int64_t bound : {int64_t{1}, int64_t{3}, int64_t{8}, int64_t{200}, int64_t{256}, int64_t{257}, int64_t{300}}) {
    OpportunityStore bounded(bound);
    OpportunityStore all;
    // The model: place -> first id; places compare in walk order.
    using Place = std::tuple<double, double, int, std::string>;
    auto better = [](const Place& a, const Place& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
      if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
      return std::get<3>(a) < std::get<3>(b);
    };
    std::map<Place, int, decltype(better)> kept(better);
    std::map<Place, int> inserts;
    {
      OpportunityStore::Lane lane(bounded, 0);
      for (int id = 0; id < 3000; ++id) {
        const Place place{static_cast<double>(random() % 12), static_cast<double>(random() % 3),
                          static_cast<int>(random() % 2), names[random() % 3]};
        const bool may_keep = lane.MayKeep(std::get<0>(place), std::get<1>(place));
        const bool may_keep_amount = lane.MayKeep(std::get<0>(place), std::get<1>(place), std::get<2>(place));
        ASSERT_TRUE(may_keep || !may_keep_amount) << "id " << id;  // knowing more never widens it
        kept.emplace(place, id);
        ++inserts[place];
        if (static_cast<int64_t>(kept.size()) > bound) kept.erase(std::prev(kept.end()));
        if (!may_keep || !may_keep_amount) {
          ASSERT_FALSE(kept.count(place) == 1 && kept.at(place) == id) << "turned away id " << id;
        }
        OpportunityStore::Key key{std::get<0>(place), std::get<1>(place), std::get<2>(place), std::get<3>(place)};
        all.Insert(key, Tagged(id));
        lane.Insert(std::move(key), Tagged(id));
      }
    }
    std::vector<int> expected;
    for (const auto& [place, id] : kept) expected.push_back(id);
    EXPECT_EQ(bounded.size(), kept.size());
    EXPECT_EQ(static_cast<int64_t>(kept.size()), std::min<int64_t>(bound, 216));
    EXPECT_EQ(WalkIds(bounded), expected) << bound;
    EXPECT_EQ(WalkIds(all, bound), expected) << bound;
    for (const auto& [key, opportunity] : bounded.Drain()) {
      const Place place{key.low_yield, key.high_yield, key.open_amount, key.plan_name};
      EXPECT_EQ(key.shadows, inserts[place] > 1) << bound << " id " << opportunity.total_fee;
    }
  }
}

// The walk: each strategy contributes its first `per_strategy` distinct places, all merged in walk
// order; codes outside the seven strategies are never walked.
TEST(OpportunityStoreWalk, PerStrategyCountersAndMergedOrder) {
  OpportunityStore store;
  // Strategy '1': lows 10, 9, 9 (duplicate place), 8, 7; strategy '5': lows 9.5, 8.5, 7.5.
  store.Insert({9, 0, 0, "v9"}, Tagged(109, '1'));
  store.Insert({10, 0, 0, "v10"}, Tagged(110, '1'));
  store.Insert({9, 0, 0, "v9"}, Tagged(199, '1'));
  store.Insert({8, 0, 0, "v8"}, Tagged(108, '1'));
  store.Insert({7, 0, 0, "v7"}, Tagged(107, '1'));
  store.Insert({8.5, 0, 0, "d8"}, Tagged(508, '5'));
  store.Insert({9.5, 0, 0, "d9"}, Tagged(509, '5'));
  store.Insert({7.5, 0, 0, "d7"}, Tagged(507, '5'));
  store.Insert({100, 0, 0, "no strategy"}, Tagged(4, '4'));
  store.Insert({100, 0, 0, "no strategy"}, Tagged(0, '0'));
  struct WalkCase {
    int64_t per_strategy;
    std::vector<int> ids;
  };
  const WalkCase cases[] = {
      {-1, {}},
      {0, {}},
      {1, {110, 509}},
      {2, {110, 509, 109, 508}},
      {3, {110, 509, 109, 508, 108, 507}},
      {kUnbounded, {110, 509, 109, 508, 108, 507, 107}},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(WalkIds(store, c.per_strategy), c.ids) << c.per_strategy;
  EXPECT_EQ(store.size(), 10u);
}

// Lanes of two strategies in one bounded store: each lane keeps its own best places.
TEST(OpportunityStoreWalk, BoundedLanesOfTwoStrategies) {
  OpportunityStore store(2);
  {
    OpportunityStore::Lane vertical(store, 0);
    OpportunityStore::Lane deviation(store, 0);
    for (int i = 0; i < 5; ++i) {
      vertical.Insert({static_cast<double>(i), 0, 0, "v"}, Tagged(100 + i, '1'));
      deviation.Insert({i + 0.5, 0, 0, "d"}, Tagged(500 + i, '5'));
    }
  }
  EXPECT_EQ(store.size(), 4u);
  EXPECT_EQ(WalkIds(store, 2), (std::vector<int>{504, 104, 503, 103}));
}

// A walk told to stop still hands over what its lane kept up to then, and detaches the lane.
TEST(OpportunityStoreWalk, StoppedWalkHandsOverItsLane) {
  scan_test::Board board;
  for (int i = 0; i < 6; ++i) board.Add("C" + std::to_string(i), "1", 2.5 + 0.1 * i);
  board.Build();
  const CombinationList& list = board.lists().vertical;
  ASSERT_GT(list.size(), 5u);
  scan_test::FakeQuotes quotes;
  for (int i = 0; i < 6; ++i) quotes.Set("C" + std::to_string(i), scan_test::Quote(0.1, 0.2));
  const MonitorParameters params = scan_test::Params();
  BoardSnapshot snapshot;
  board.AddTo(snapshot);
  snapshot.Load(quotes, params.riskfree_rate, &params.option_fees, params.price_type, params.amount_type);
  OpportunityStore store(2);
  std::atomic<bool> stop{false};
  ScanContext ctx{params, snapshot, store, stop, CQZLog::Instance(), false};
  int visited = 0;
  scanner_frame::Walk(list, ctx, '1', "start", "end %d", [&](const ArbitrageCombination&, const BoardSnapshot::Entry* const*) {
    ASSERT_NE(ctx.lane, nullptr);
    ++visited;
    ctx.lane->Insert({static_cast<double>(visited), 0, 0, "v"}, Tagged(visited, '1'));
    if (visited == 5) stop = true;
  });
  EXPECT_EQ(visited, 5);
  EXPECT_EQ(ctx.lane, nullptr);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(WalkIds(store), (std::vector<int>{5, 4}));
}

}  // namespace
