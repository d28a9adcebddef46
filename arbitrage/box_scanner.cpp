// Strategy "7", box spread: two parity pairs at K1 < K2, forward and reverse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/box_reach.h"
#include "arbitrage/scanner_frame.h"
#include "arbitrage/scratch_pool.h"

using namespace scanner_frame;

namespace {

// The two directions of one box on the snapshot's prices, as the visit tests and builds them
// (legs: call 1, put 1, call 2, put 2). False when a price is 0: nothing is built.
struct Box {
  double b[4], a[4];
  int mc1, mp1, mc2, mp2;
  arbi_bounds::Bound fwd, rev;

  [[gnu::noinline]] bool Price(const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
    if (!LegPrices(e, 4, ctx, b, a)) return false;
    const double k1 = e[0]->exercise_price, k2 = e[2]->exercise_price;
    mc1 = e[0]->multiplier_unit, mp1 = e[1]->multiplier_unit;
    mc2 = e[2]->multiplier_unit, mp2 = e[3]->multiplier_unit;
    fwd = arbi_bounds::BoxForward(b[0], a[1], a[2], b[3], k1, k2, mc1, mp1, mc2, mp2);
    rev = arbi_bounds::BoxReverse(a[0], b[1], b[2], a[3], k1, k2, mc1, mp1, mc2, mp2);
    return true;
  }
  static int ForwardOpen(const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
    const int64_t sums[4] = {BidSum(e[0], ctx), AskSum(e[1], ctx), AskSum(e[2], ctx), BidSum(e[3], ctx)};
    return OpenAmountOf(sums, 4);
  }
  static int ReverseOpen(const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
    const int64_t sums[4] = {AskSum(e[0], ctx), BidSum(e[1], ctx), BidSum(e[2], ctx), AskSum(e[3], ctx)};
    return OpenAmountOf(sums, 4);
  }
};

// Low yield, high yield and open amount: a place in the lane's order but for its name.
struct Rank {
  double low, high;
  int open;
  // Comes before `o` in the walk order whatever the two names.
  bool Before(const Rank& o) const {
    return low > o.low || (low == o.low && (high > o.high || (high == o.high && open > o.open)));
  }
  bool operator==(const Rank& o) const { return low == o.low && high == o.high && open == o.open; }
};

// Why a walk may drop every box that ranks after the floor. A lane of L places ends with the best L
// distinct places of all the boxes its walk would insert if it skipped nothing, each held by the
// first box inserted there and marked when another box came there after it (the first box of a
// place among the best L is kept from its insert on, and every later box of that place finds it
// kept). A box that ranks after L distinct places of those boxes (by low, high and open amount
// alone, so whatever the names) is not among the best L and marks none of them; the lane would turn
// it away or drop it later, and only its order among the inserts changes without it, which the
// lane's sequence numbers keep. The floor is the L-th of the distinct ranks of some boxes the walk
// inserts: priced by the visit's own code (one body, Box::Price), counted only when their open
// amount passes the request's least, so that L distinct places rank at or before it. A cutoff
// changes nothing of this: whatever ranks before a box that is before the cutoff is before it too.
// Which boxes the floor looks at decides only how high it gets, so it takes the runs with the best
// bounds first and stops after a budget of boxes.
class Floor {
 public:
  explicit Floor(size_t places) : places_(places) {}
  bool full() const { return best_.size() == places_; }
  double low() const { return best_.back().low; }
  void Add(const Rank& r) {
    if (full() && !r.Before(best_.back())) return;
    auto at = std::lower_bound(best_.begin(), best_.end(), r, [](const Rank& a, const Rank& b) { return a.Before(b); });
    if (at != best_.end() && *at == r) return;
    best_.insert(at, r);
    if (best_.size() > places_) best_.pop_back();
  }
  // A box of rank `r` ranks after the L-th place of the floor (only once it is full).
  bool Drops(const Rank& r) const { return full() && best_.back().Before(r); }

 private:
  size_t places_;
  std::vector<Rank> best_;  // distinct, best first
};

// The floor of what the walk over `list` inserts into a lane of `store`, or null when there is
// none to be had (an unbounded lane, too many places, no run bounds).
const Floor* FindFloor(const CombinationList& list, const ScanContext& ctx, BoxReach& reach, Floor& floor) {
  const int64_t places = ctx.store.per_strategy();
  if (places <= 0 || places > 256 || !reach.on()) return nullptr;
  const uint32_t* legs = ctx.snapshot.LegsOf(StrategyIndexOf('7'), list);
  const BoardSnapshot::Entry* data = ctx.snapshot.entries();
  const int min_open = ctx.params.min_open_amount;
  auto offer = [&](double low, double high, int open) {
    if (std::isnan(low) || std::isnan(high) || open < min_open) return;  // the walk inserts none of these
    floor.Add(Rank{low, high, open});
  };
  size_t budget = 64 + 16 * static_cast<size_t>(places);
  reach.BestFirst(16 + 4 * static_cast<size_t>(places), [&](const LegRuns::Run& run) {
    for (size_t t = 0; t < run.end - run.begin; ++t) {
      if (budget == 0) return false;
      if (floor.full() && reach.BestFrom(run, t) < floor.low()) return t > 0;  // at t = 0: so is every later run
      const size_t i = run.begin + t;
      if (ctx.only != nullptr && (*ctx.only)[i] == 0) continue;
      --budget;
      const BoardSnapshot::Entry* e[4];
      Box box;
      if (!EntriesOf(legs + 4 * i, 4, data, e) || !box.Price(e, ctx)) continue;
      if (box.fwd.holds) offer(box.fwd.low, box.fwd.high, Box::ForwardOpen(e, ctx));
      if (box.rev.holds) offer(box.rev.low, box.rev.high, Box::ReverseOpen(e, ctx));
    }
    return true;
  });
  return floor.full() ? &floor : nullptr;
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx,
           const Floor* floor) {
  Box box;
  if (!box.Price(e, ctx)) return;
  const double* b = box.b;
  const double* a = box.a;
  const double k1 = e[0]->exercise_price, k2 = e[2]->exercise_price;
  const int mc1 = box.mc1, mp1 = box.mp1, mc2 = box.mc2, mp2 = box.mp2;
  CQZLog* log = ctx.log;

  const arbi_bounds::Bound& fwd = box.fwd;
  if (fwd.holds && Wanted(ctx, fwd.low, fwd.high) &&
      (floor == nullptr || !floor->Drops(Rank{fwd.low, fwd.high, Box::ForwardOpen(e, ctx)}))) {
    if (ctx.debug) {
      qzWriteDebug(log, "[正向箱式]%s,%d,%d,%d,%d", FirstNameOf(c).c_str(), mc1, mp1, mc2, mp2);
      qzWriteDebug(log, "[正向箱式]C1=%f,P1=%f,K1=%f,C2=%f,P2=%f,K2=%f,lowYield=%f,highYield=%f", b[0], a[1], k1, a[2],
                   b[3], k2, fwd.low, fwd.high);
    }
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], true, b[0], 1, ctx);
    AddOptionLeg(o, e[1], false, a[1], 1, ctx);
    AddOptionLeg(o, e[2], false, a[2], 1, ctx);
    AddOptionLeg(o, e[3], true, b[3], 1, ctx);
    Finish(std::move(o), '7', 3, a[1] * mp1 + a[2] * mc2, fwd.low, fwd.high, Box::ForwardOpen(e, ctx), FirstName(c),
           DeclaredMargin(ctx, '7', 3, c, e), ctx);
  }

  const arbi_bounds::Bound& rev = box.rev;
  if (rev.holds && Wanted(ctx, rev.low, rev.high) &&
      (floor == nullptr || !floor->Drops(Rank{rev.low, rev.high, Box::ReverseOpen(e, ctx)}))) {
    if (ctx.debug) {
      qzWriteDebug(log, "[反向箱体]%s,%d,%d,%d,%d", SecondNameOf(c).c_str(), mc1, mp1, mc2, mp2);
      qzWriteDebug(log, "[反向箱体]C1=%f,P1=%f,K1=%f,C2=%f,P2=%f,K2=%f,lowYield=%f,highYield=%f", a[0], b[1], k1, b[2],
                   a[3], k2, rev.low, rev.high);
    }
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], false, a[0], 1, ctx);
    AddOptionLeg(o, e[1], true, b[1], 1, ctx);
    AddOptionLeg(o, e[2], true, b[2], 1, ctx);
    AddOptionLeg(o, e[3], false, a[3], 1, ctx);
    Finish(std::move(o), '7', 4, a[0] * mc1 + a[3] * mp2, rev.low, rev.high, Box::ReverseOpen(e, ctx), SecondName(c),
           DeclaredMargin(ctx, '7', 4, c, e), ctx);
  }
}

// Visit builds an opportunity only when one of the two directions holds on nonzero prices; this is
// that test on the packed prices alone (legs: call 1, put 1, call 2, put 2).
bool MayHold(const HotLegs& x) {
  double b[4], a[4];
  if (!x.Prices(4, b, a)) return false;
  const double k1 = x.strike(0), k2 = x.strike(2);
  return arbi_bounds::BoxForwardHolds(b[0], a[1], a[2], b[3], k1, k2) ||
         arbi_bounds::BoxReverseHolds(a[0], b[1], b[2], a[3], k1, k2);
}

// MayHold per combination, and whole rests of runs whose yields the lane would turn away or that
// rank after the floor.
struct Pretest {
  const BoxReach* reach;
  using Cursor = size_t;
  bool operator()(const HotLegs& x) const { return MayHold(x); }
  size_t ResumeAt(size_t i, size_t& cursor, const ScanContext& part) const {
    return reach->ResumeAt(i, cursor, part.lane);
  }
};

}  // namespace

int ScanBox(const CombinationList& list, const ScanContext& ctx) {
  // Taken from the shared pool for this scan, buffers kept for the next one.
  // Never destroyed: a scan may still run while the process exits.
  static ScratchPool<BoxReach>* const reaches = new ScratchPool<BoxReach>();
  const ScratchPool<BoxReach>::Lease lease = reaches->Take();
  BoxReach& reach = *lease;
  const LegRuns* runs = nullptr;
  if (Pretests()) {
    ctx.snapshot.LegsOf(StrategyIndexOf('7'), list);
    runs = ctx.snapshot.RunsOf(StrategyIndexOf('7'), list);
  }
  reach.Prepare(runs, ctx.snapshot);
  // Above Debug only: at Debug every box the lane may keep when the walk comes to it writes its
  // lines. The visit takes no part context, so the walk never shares the list: one lane, which the
  // floor is found for.
  Floor floor_places(static_cast<size_t>(std::clamp<int64_t>(ctx.store.per_strategy(), 0, 256)));
  const Floor* floor = ctx.debug || runs == nullptr ? nullptr : FindFloor(list, ctx, reach, floor_places);
  if (floor != nullptr) reach.SetFloor(floor->low());
  Walk(list, ctx, '7', "遍历[箱体套利组合]", "[箱体套利] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx, floor); },
       Pretest{&reach});
  return 0;
}
