// The frame the seven scanners share: the walk over a combination list with its timing lines and stop
// flag, the legs of an opportunity with their deposits and fees, and the insert into the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity_store.h"
#include "combination/arbitrage_combination.h"
#include "combination/combination_names.h"
#include "runtime/qz_log.h"

using CombinationList = std::vector<ArbitrageCombination>;

// What one scanner run reads and writes. The scanner stops between combinations once `stop` is set.
struct ScanContext {
  const MonitorParameters& params;
  const BoardSnapshot& snapshot;
  OpportunityStore& store;
  const std::atomic<bool>& stop;
  CQZLog* log;
  bool debug;  // Debug lines pass the threshold: build their arguments only then
  // Set by the walk for its duration: the inserts of its thread (else straight to the store).
  mutable OpportunityStore::Lane* lane = nullptr;
  // When set, only the combinations whose byte is non-zero are visited (incremental scans).
  const std::vector<uint8_t>* only = nullptr;
  // Set by the walk: the place in the list of the combination being visited.
  mutable uint32_t combination = UINT32_MAX;
};

// The seven scanners; each returns 0.
int ScanVertical(const CombinationList& list, const ScanContext& ctx);
int ScanButterfly(const CombinationList& list, const ScanContext& ctx);
int ScanCondor(const CombinationList& list, const ScanContext& ctx);
int ScanDeviation(const CombinationList& list, const ScanContext& ctx);
int ScanParity(const CombinationList& list, const ScanContext& ctx);
int ScanBox(const CombinationList& list, const ScanContext& ctx);
int ScanRolling(const CombinationList& list, const ScanContext& ctx);

// Test hook: called with the strategy code before every combination a scanner visits (null: none).
void SetScanHookForTest(void (*hook)(char strategy));
// Test hook: called with the strategy code before every combination a walk of a pre-test without
// stretches builds from (its visits, not the ones it only prices; null: none).
void SetVisitHookForTest(void (*hook)(char strategy));
// Test hook: false makes every walk run on one thread; true (the default) lets a long list share.
void SetWalkSharingForTest(bool on);
// Test hook: false makes every walk visit each combination that has its quotes, without the
// strategy's pre-test; true (the default) skips what the pre-test rules out.
void SetPretestsForTest(bool on);

namespace scanner_frame {

// Contracts per combination of a strategy's list (1 to 4).
constexpr int LegCountOf(char strategy) {
  switch (strategy) {
    case '5': return 1;
    case '1':
    case '6': return 2;
    case '2': return 3;
    default: return 4;
  }
}

// The snapshot entries of one combination's `count` legs (entry numbers `legs`), in leg order. False
// when a contract has no quote (or is unknown to the snapshot): the combination is skipped.
inline bool EntriesOf(const uint32_t* legs, int count, const BoardSnapshot::Entry* data,
                      const BoardSnapshot::Entry* out[4]) {
  for (int i = 0; i < count; ++i) {
    if (legs[i] == BoardLayout::kNone) return false;
    const BoardSnapshot::Entry* e = data + legs[i];
    if (!e->quoted) return false;
    out[i] = e;
  }
  return true;
}

// One combination's legs as a walk's pre-test reads them: entry numbers `legs` into the snapshot's
// Hot prices and exercise prices (no full entry is touched).
struct HotLegs {
  const BoardSnapshot::Hot* hot;
  const double* strikes;
  const uint32_t* legs;
  const ArbitrageCombination* combination;  // the list's record, for what the legs do not carry
  const int* multipliers = nullptr;          // the snapshot's, for a walk that names offers
  const BoardSnapshot::Hot* stock = nullptr;  // the underlyings' prices, likewise
  double strike(int k) const { return strikes[legs[k]]; }
  // The values EntryLegs reads from the full entries (the snapshot packs the same ones).
  double bid(int k) const { return hot[legs[k]].bid; }
  double ask(int k) const { return hot[legs[k]].ask; }
  int multiplier(int k) const { return multipliers[legs[k]]; }
  double stock_bid(int k) const { return stock[legs[k]].bid; }
  double stock_ask(int k) const { return stock[legs[k]].ask; }
  // Bid and ask of the first n legs; false when any is 0 (no quote, or no order on that side).
  bool Prices(int n, double* bid, double* ask) const {
    bool nonzero = true;
    for (int i = 0; i < n; ++i) {
      const BoardSnapshot::Hot& h = hot[legs[i]];
      bid[i] = h.bid;
      ask[i] = h.ask;
      nonzero = nonzero && h.bid != 0.0 && h.ask != 0.0;
    }
    return nonzero;
  }
};

// One combination's legs as its visit reads them, from the snapshot entries: what a scanner prices
// once, over EntryLegs for its visit and over HotLegs for its offers, reads the same values.
struct EntryLegs {
  const BoardSnapshot::Entry* const* e;
  double bid(int k) const { return e[k]->bid; }
  double ask(int k) const { return e[k]->ask; }
  double strike(int k) const { return e[k]->exercise_price; }
  int multiplier(int k) const { return e[k]->multiplier_unit; }
  // 0 when the underlying has no quote (as the packed prices are then).
  double stock_bid(int k) const { return e[k]->stock_quoted ? e[k]->stock_bid : 0.0; }
  double stock_ask(int k) const { return e[k]->stock_quoted ? e[k]->stock_ask : 0.0; }
};

// The pre-test of a walk that has none: every combination with its quotes is visited.
struct VisitAll {
  bool operator()(const HotLegs&) const { return true; }
};

// The low and high yield of one bound that holds: the first two keys of the place its opportunity
// would be offered at.
struct Yields {
  double low;
  double high;
};

// Runs `visit(combination, entries)` for every combination of `list` that has all its quotes, between
// the start line "遍历[<name>]" and the end line "[<end_name>] 遍历完毕 运行 %d s".
// With `pretest`, a combination is visited only when pretest(legs) is true: it must be true for
// every combination whose visit could build anything or write any line, so that skipping the
// others changes nothing but the time (a necessary condition of the strategy's bounds, written with
// the very expressions the visit tests).
template <class Visit, class Pretest = VisitAll>
void Walk(const CombinationList& list, const ScanContext& ctx, char strategy, const char* start_line,
          const char* end_format, Visit&& visit, Pretest pretest = Pretest());

// Bid (selling) or ask (buying) price of an entry's ladder at the request's price type.
// (The snapshot took them at the request's price type and amount type.)
inline double Bid(const BoardSnapshot::Entry* e, const ScanContext&) { return e->bid; }
inline double Ask(const BoardSnapshot::Entry* e, const ScanContext&) { return e->ask; }
inline int64_t BidSum(const BoardSnapshot::Entry* e, const ScanContext&) { return e->bid_sum; }
inline int64_t AskSum(const BoardSnapshot::Entry* e, const ScanContext&) { return e->ask_sum; }

// Bid and ask of the first n legs; false when any of them is 0 (no order on that side), which skips
// the combination.
inline bool LegPrices(const BoardSnapshot::Entry* const* e, int n, const ScanContext& ctx, double* bid,
                      double* ask) {
  for (int i = 0; i < n; ++i) {
    bid[i] = Bid(e[i], ctx);
    ask[i] = Ask(e[i], ctx);
    if (bid[i] == 0.0 || ask[i] == 0.0) return false;
  }
  return true;
}

// False when an opportunity of these yields would never be packed, so need not be built (at every log
// level: Debug lines describe what was built).
inline bool Wanted(const ScanContext& ctx, double low, double high) {
  return ctx.lane == nullptr || ctx.lane->MayKeep(low, high);
}

// Appends an option leg: sells carry the contract's deposit and interest; the fee is CalcOpktFee.
void AddOptionLeg(ArbitrageOpportunity& opportunity, const BoardSnapshot::Entry* e, bool sells, double price,
                  int unit, const ScanContext& ctx);
// Appends a bought stock leg of `unit` shares of the underlying of `option` at `price`; the fee is
// CalcStockFee.
void AddStockLeg(ArbitrageOpportunity& opportunity, const BoardSnapshot::Entry* option, double price, int unit,
                 const ScanContext& ctx);

// The margin of the combination's legs declared as an exchange combination strategy when the request
// asks for it (deposit_rule 1), else -1 (the legs' own deposits). `e` holds the legs' contracts in
// combination order.
inline double DeclaredMargin(const ScanContext& ctx, char strategy, int arbi_type, const ArbitrageCombination& c,
                             const BoardSnapshot::Entry* const* e) {
  if (ctx.params.deposit_rule != 1) return -1.0;
  double strikes[4] = {};
  for (int i = 0; i < c.contract_count(); ++i) strikes[i] = e[i]->exercise_price;
  return CombinationMargin(strategy, arbi_type, c.option_type == OptionType::kCall, strikes, e[0]->multiplier_unit);
}

// The name of its combination an opportunity is shown under. Only its text is the store's key, and
// it is built only for an opportunity that goes into the store.
struct PlanName {
  const ArbitrageCombination* combination;
  bool second;
  std::string Text() const { return second ? SecondNameOf(*combination) : FirstNameOf(*combination); }
};
inline PlanName FirstName(const ArbitrageCombination& c) { return {&c, false}; }
inline PlanName SecondName(const ArbitrageCombination& c) { return {&c, true}; }

// Sums deposits, interest and fees of the legs (with `declared_margin` >= 0 that margin and its
// interest instead of the legs' deposits), sets strategy and arbi_type, total cost := `premium`
// (bought options and stock, as the strategy states it) + total fee + deposit value, the days to the
// nearest expiry and the capital (premiums paid, stock bought, deposit), and inserts the opportunity
// unless its open amount is below the request's min_open_amount.
void Finish(ArbitrageOpportunity&& opportunity, char strategy, int arbi_type, double premium,
            double low, double high, int open_amount, PlanName plan_name, double declared_margin,
            const ScanContext& ctx);

// Calls the test hook, if any.
void RunHook(char strategy);
// The test hooks, or null (read once per stretch or part of a walk).
void (*ScanHook())(char);
void (*VisitHook())(char);
// False only while a test has switched the helper thread of long walks off.
bool WalkSharing();
// False only while a test has switched the pre-tests off.
bool Pretests();

}  // namespace scanner_frame

#include "arbitrage/scanner_frame_walk.h"
