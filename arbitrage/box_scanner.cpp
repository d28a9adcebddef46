// Strategy "7", box spread: two parity pairs at K1 < K2, forward and reverse.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/box_reach.h"
#include "arbitrage/scanner_frame.h"
#include "arbitrage/scratch_pool.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  double b[4], a[4];
  if (!LegPrices(e, 4, ctx, b, a)) return;
  // Legs: 0 call 1, 1 put 1, 2 call 2, 3 put 2.
  const double k1 = e[0]->exercise_price, k2 = e[2]->exercise_price;
  const int mc1 = e[0]->multiplier_unit, mp1 = e[1]->multiplier_unit;
  const int mc2 = e[2]->multiplier_unit, mp2 = e[3]->multiplier_unit;
  CQZLog* log = ctx.log;

  arbi_bounds::Bound fwd = arbi_bounds::BoxForward(b[0], a[1], a[2], b[3], k1, k2, mc1, mp1, mc2, mp2);
  if (fwd.holds && Wanted(ctx, fwd.low, fwd.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[正向箱式]%s,%d,%d,%d,%d", FirstNameOf(c).c_str(), mc1, mp1, mc2, mp2);
      qzWriteDebug(log, "[正向箱式]C1=%f,P1=%f,K1=%f,C2=%f,P2=%f,K2=%f,lowYield=%f,highYield=%f", b[0], a[1], k1, a[2],
                   b[3], k2, fwd.low, fwd.high);
    }
    const int64_t sums[4] = {BidSum(e[0], ctx), AskSum(e[1], ctx), AskSum(e[2], ctx), BidSum(e[3], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], true, b[0], 1, ctx);
    AddOptionLeg(o, e[1], false, a[1], 1, ctx);
    AddOptionLeg(o, e[2], false, a[2], 1, ctx);
    AddOptionLeg(o, e[3], true, b[3], 1, ctx);
    Finish(std::move(o), '7', 3, a[1] * mp1 + a[2] * mc2, fwd.low, fwd.high, OpenAmountOf(sums, 4), FirstName(c),
           DeclaredMargin(ctx, '7', 3, c, e), ctx);
  }

  arbi_bounds::Bound rev = arbi_bounds::BoxReverse(a[0], b[1], b[2], a[3], k1, k2, mc1, mp1, mc2, mp2);
  if (rev.holds && Wanted(ctx, rev.low, rev.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[反向箱体]%s,%d,%d,%d,%d", SecondNameOf(c).c_str(), mc1, mp1, mc2, mp2);
      qzWriteDebug(log, "[反向箱体]C1=%f,P1=%f,K1=%f,C2=%f,P2=%f,K2=%f,lowYield=%f,highYield=%f", a[0], b[1], k1, b[2],
                   a[3], k2, rev.low, rev.high);
    }
    const int64_t sums[4] = {AskSum(e[0], ctx), BidSum(e[1], ctx), BidSum(e[2], ctx), AskSum(e[3], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], false, a[0], 1, ctx);
    AddOptionLeg(o, e[1], true, b[1], 1, ctx);
    AddOptionLeg(o, e[2], true, b[2], 1, ctx);
    AddOptionLeg(o, e[3], false, a[3], 1, ctx);
    Finish(std::move(o), '7', 4, a[0] * mc1 + a[3] * mp2, rev.low, rev.high, OpenAmountOf(sums, 4), SecondName(c),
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

// MayHold per combination, and whole rests of runs whose yields the lane would turn away.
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
  Walk(list, ctx, '7', "遍历[箱体套利组合]", "[箱体套利] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); },
       Pretest{&reach});
  return 0;
}
