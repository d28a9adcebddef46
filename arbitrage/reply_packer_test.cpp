/*
 * Checks the packed reply and the store's walk order behind it. Most tests fill a store, pack it
 * through a real packer and read the rows back by column name; the one on nested packs compares
 * whole replies byte for byte instead, with the packs made ahead and made row by row. The
 * remaining tests ask the store directly which entries it keeps and which heads it selects.
 * Expected values are worked out by hand from small keys, so a change to the sort order or to the
 * yield arithmetic shows up here.
 */
#include "arbitrage/reply_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "arbi/host_ptr.h"
#include "platform/pack/pack_service.h"
#include "port/worker_pool.h"

namespace {

// Takes the fee before the interest. Legs, capital and days to expiry keep their defaults, so
// tests that need legs add them afterwards.
ArbitrageOpportunity Opportunity(char strategy, double fee, double interest, double cost) {
  ArbitrageOpportunity o;
  o.strategy = strategy;
  o.total_fee = fee;
  o.deposit_interest = interest;
  o.total_cost = cost;
  o.arbi_type = 1;
  return o;
}

struct Packed {
  std::string name;
  double low, high, low_ratio, high_ratio;
};

// Packs the store for the given strategy codes, each of which must be a known one since its index
// is used unchecked, and reads the rows back. The store can be packed again afterwards: packing
// rewrites the ratios of its opportunities but removes none.
std::vector<Packed> Pack(OpportunityStore& store, int show_amount, std::initializer_list<char> marked_codes) {
  bool marked[kStrategyCount] = {};
  for (char c : marked_codes) marked[StrategyIndexOf(c)] = true;
  IPackService* service = &arbi::pack::SharedPackService();
  PackerInterface* reply = service->GetPacker(2);
  PackArbitrageReply(store, show_amount, marked, service, reply);
  reply->EndPack();
  std::vector<Packed> rows;
  UnpackerInterface* u = reply->UnPack();
  for (u->First(); !u->IsEOF(); u->Next()) {
    // The names must match the reply's columns letter for letter, "heigh_yield_ratio" included.
    rows.push_back({u->GetStr("invest_plan_name"), u->GetDouble("low_yield"), u->GetDouble("high_yield"),
                    u->GetDouble("low_yield_ratio"), u->GetDouble("heigh_yield_ratio")});
  }
  // Released only now that every value has been copied out into `rows`.
  reply->Release();
  return rows;
}

// The order is low yield, high yield and open amount, each descending, then the name ascending: z
// leads the 100s by its high yield of 300, y follows by its amount of 9, and a and b differ by
// name alone. The second "first" has no fee or interest, so a low of 150 instead of 147 would show
// that it had replaced the earlier one.
TEST(ReplyPackerTest, WalkOrderAndDuplicatePlace) {
  OpportunityStore store;
  store.Insert({100, 200, 5, "b"}, Opportunity('1', 0, 0, 1000));
  store.Insert({100, 200, 5, "a"}, Opportunity('1', 0, 0, 1000));
  store.Insert({100, 300, 1, "z"}, Opportunity('1', 0, 0, 1000));
  store.Insert({100, 200, 9, "y"}, Opportunity('1', 0, 0, 1000));
  store.Insert({150, 0, 0, "first"}, Opportunity('1', 1, 2, 1000));
  store.Insert({150, 0, 0, "first"}, Opportunity('1', 0, 0, 1000));  // same place: never packed
  auto rows = Pack(store, 10, {'1'});
  ASSERT_EQ(rows.size(), 5u);
  const char* order[] = {"first", "z", "y", "a", "b"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i].name, order[i]);
  EXPECT_DOUBLE_EQ(rows[0].low, 150 - 2 - 1);  // the first one inserted there
}

// The unbounded row's low is 1000 - 5 - 10 = 985, while its high must stay the marker value. The
// other row's low and high both become 485, and its zero cost gives a ratio of 0 instead of a
// division by zero.
TEST(ReplyPackerTest, YieldsAfterInterestAndFeeAndRatios) {
  OpportunityStore store;
  store.Insert({1000, UNBOUNDED_YIELD, 1, "unbounded"}, Opportunity('5', 10, 5, 20000));
  store.Insert({500, 500, 1, "zero cost"}, Opportunity('8', 10, 5, 0));
  auto rows = Pack(store, 10, {'5', '8'});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].low, 985);
  EXPECT_DOUBLE_EQ(rows[0].high, UNBOUNDED_YIELD);  // left unreduced
  EXPECT_DOUBLE_EQ(rows[0].low_ratio, 985 / 20000.0);
  EXPECT_DOUBLE_EQ(rows[0].high_ratio, UNBOUNDED_YIELD / 20000.0);
  EXPECT_DOUBLE_EQ(rows[1].low, rows[1].high);  // equal keys stay equal
  EXPECT_DOUBLE_EQ(rows[1].low_ratio, 0.0);
}

TEST(ReplyPackerTest, RowsPerStrategyAndUnmarkedStrategies) {
  OpportunityStore store;
  for (int i = 0; i < 5; ++i) {
    store.Insert({100.0 - i, 0, 0, "v" + std::to_string(i)}, Opportunity('1', 0, 0, 1));
    store.Insert({50.0 - i, 0, 0, "d" + std::to_string(i)}, Opportunity('5', 0, 0, 1));
  }
  auto rows = Pack(store, 2, {'1', '5'});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "v0");
  EXPECT_EQ(rows[1].name, "v1");
  EXPECT_EQ(rows[2].name, "d0");
  EXPECT_EQ(rows[3].name, "d1");
  // The same store again, now with '5' unmarked: its counter starts at the show amount, so its
  // rows are passed over.
  EXPECT_EQ(Pack(store, 2, {'1'}).size(), 2u);  // unmarked strategies' rows never show
  // With a show amount of 0 or less every counter is full from the start, so the reply has its
  // columns but no rows.
  EXPECT_TRUE(Pack(store, 0, {'1', '5'}).empty());
  EXPECT_TRUE(Pack(store, -1, {'1', '5'}).empty());
}

// The rows' stock_detail packs made ahead on a pool thread (a thread kept awake taking the job, or
// none and this thread running it) give the bytes of the packs made row by row: random stores of
// every strategy with one to four legs per opportunity, several show amounts.
TEST(ReplyPackerTest, DetailsMadeAheadPackTheBytesOfDetailsMadeRowByRow) {
  static const char* const kCodes[] = {"10004501", "10004502", "510050", "10009999", "159919"};
  static const char* const kMarkets[] = {"1", "2"};
  static const char* const kDirections[] = {"1", "2"};
  // The fixed seed repeats the same random numbers on each run, so a failing round can be run
  // again.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  IPackService* service = &arbi::pack::SharedPackService();
  // Packs with every strategy marked and answers the row count with a copy of the reply's bytes,
  // taken before the packer is released. The sharing threshold is global state, so the former
  // value is put back for the tests that follow.
  auto bytes_of = [&](OpportunityStore& store, int show_amount, size_t share_from) {
    bool marked[kStrategyCount];
    std::fill(marked, marked + kStrategyCount, true);
    const size_t before = SetReplySharingFromForTest(share_from);
    arbi::HostPtr<PackerInterface> reply(service->GetPacker(2));
    const int rows = PackArbitrageReply(store, show_amount, marked, service, reply.get());
    SetReplySharingFromForTest(before);
    reply->EndPack();
    return std::make_pair(rows, std::string(static_cast<const char*>(reply->GetPackBuf()),
                                            static_cast<size_t>(reply->GetPackLen())));
  };
  for (int round = 0; round < 6; ++round) {
    OpportunityStore store;
    for (int n = 0; n < 150; ++n) {
      ArbitrageOpportunity o = Opportunity(kStrategyCodes[pick(rng) % kStrategyCount], pick(rng) % 7, pick(rng) % 5,
                                           1000 + pick(rng) % 100);
      const int legs = 1 + pick(rng) % 4;
      for (int l = 0; l < legs; ++l) {
        OpportunityLegRef& leg = o.legs.emplace_back();
        leg.stock_code = kCodes[pick(rng) % 5];
        leg.market_no = kMarkets[pick(rng) % 2];
        leg.direction = kDirections[pick(rng) % 2];
        leg.unit = pick(rng) % 50;
        leg.price = 0.0001 * (pick(rng) % 5000);
        // Gives 20270000 to 20271230. Not all of these are calendar dates, which does not matter
        // here, as the packer writes them as plain integers.
        leg.exercise_date = 20270000 + pick(rng) % 1231;
        leg.expiration_days = pick(rng) % 300;
      }
      // Low yields from just 400 values make ties likely, and the numbered names keep every entry
      // at a place of its own.
      store.Insert({static_cast<double>(pick(rng) % 400), static_cast<double>(pick(rng) % 900), pick(rng) % 30,
                    "plan " + std::to_string(n)},
                   std::move(o));
    }
    // Even rounds cut each strategy at 10 rows; odd rounds allow more than the 150 inserted, so
    // nothing is cut.
    const int show_amount = round % 2 == 0 ? 10 : 1000;
    // No row count reaches SIZE_MAX, so this reference reply makes each pack on the request
    // thread; a threshold of 1 below shares for any reply that has rows.
    const auto one_by_one = bytes_of(store, show_amount, SIZE_MAX);
    ASSERT_GT(one_by_one.first, 1);
    {
      // A pool thread awake for the job.
      port::WorkerPool::KeepAwake awake(port::ScanPool(), 1);
      EXPECT_EQ(bytes_of(store, show_amount, 1), one_by_one) << "round " << round;
    }
    // No thread awake: the request thread runs the job when it needs the first pack.
    EXPECT_EQ(bytes_of(store, show_amount, 1), one_by_one) << "round " << round;
  }
}

// A NaN compares false with every number, so it would have no definite place in the sorted walk;
// Insert has to leave the store empty.
TEST(ReplyPackerTest, NanKeysAreRefused) {
  OpportunityStore store;
  store.Insert({std::numeric_limits<double>::quiet_NaN(), 0, 0, "nan"}, Opportunity('1', 0, 0, 1));
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace

namespace {

// Duplicates of the best place fill the first sorted entries; the selection still finds the next
// distinct places of the strategy.
TEST(OpportunityStoreTest, PerStrategySelectionSkipsDuplicatePlaces) {
  OpportunityStore store;
  // The fee numbers the duplicates 0 to 39, which lets the check below tell which of them the walk
  // returns.
  for (int i = 0; i < 40; ++i) store.Insert({1000, 0, 0, "same"}, Opportunity('7', i, 0, 1));
  for (int i = 0; i < 40; ++i) store.Insert({500.0 - i, 0, 0, "p" + std::to_string(i)}, Opportunity('7', 0, 0, 1));
  store.Insert({2000, 0, 0, "other strategy"}, Opportunity('1', 0, 0, 1));
  auto heads = store.WalkOrder(3);
  // Three distinct places for '7' (same, p0, p1) and the single one for '1'.
  ASSERT_EQ(heads.size(), 4u);
  EXPECT_EQ(heads[0].key->plan_name, "other strategy");
  EXPECT_EQ(heads[1].key->plan_name, "same");
  EXPECT_DOUBLE_EQ(heads[1].opportunity->total_fee, 0.0);  // the first inserted there
  EXPECT_EQ(heads[2].key->plan_name, "p0");
  EXPECT_EQ(heads[3].key->plan_name, "p1");
  // Without a limit each distinct place appears once: 1 for the other strategy, 1 for the 40
  // duplicates and 40 for the p entries.
  EXPECT_EQ(store.WalkOrder().size(), 42u);
}

}  // namespace
