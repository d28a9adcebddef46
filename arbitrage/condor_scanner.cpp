// Strategy "3", condor spread: outer contracts K1 < K4 around the inner K2 < K3.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/condor_reach.h"
#include "arbitrage/scanner_frame.h"
#include "arbitrage/scratch_pool.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  double b[4], a[4], k[4];
  int m[4];
  if (!LegPrices(e, 4, ctx, b, a)) return;
  for (int i = 0; i < 4; ++i) {
    k[i] = e[i]->exercise_price;
    m[i] = e[i]->multiplier_unit;
  }
  CQZLog* log = ctx.log;

  arbi_bounds::Bound upper = arbi_bounds::CondorUpper(b[0], a[1], a[2], b[3], k[0], k[1], m[0], m[1], m[2], m[3]);
  if (upper.holds && Wanted(ctx, upper.low, upper.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[飞鹰式价差上限套利]%s,%d,%d,%d,%d", FirstNameOf(c).c_str(), m[0], m[1], m[2], m[3]);
      qzWriteDebug(log,
                   "[飞鹰式价差上限套利]C1=%f,C2=%f,C3=%f,C4=%f,K1=%f,K2=%f,K3=%f,K4=%f,lowYield=%f, highYield=%f",
                   b[0], a[1], a[2], b[3], k[0], k[1], k[2], k[3], upper.low, upper.high);
    }
    const int64_t sums[4] = {BidSum(e[0], ctx), AskSum(e[1], ctx), AskSum(e[2], ctx), BidSum(e[3], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], true, b[0], 1, ctx);
    AddOptionLeg(o, e[1], false, a[1], 1, ctx);
    AddOptionLeg(o, e[2], false, a[2], 1, ctx);
    AddOptionLeg(o, e[3], true, b[3], 1, ctx);
    Finish(std::move(o), '3', 1, a[1] * m[1] + a[2] * m[2], upper.low, upper.high, OpenAmountOf(sums, 4),
           FirstName(c), DeclaredMargin(ctx, '3', 1, c, e), ctx);
  }

  arbi_bounds::Bound lower = arbi_bounds::CondorLower(a[0], b[1], b[2], a[3], k[0], k[1], m[0], m[1], m[2], m[3]);
  if (lower.holds && Wanted(ctx, lower.low, lower.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[飞鹰式价差下限套利]%s,%d,%d,%d,%d", SecondNameOf(c).c_str(), m[0], m[1], m[2], m[3]);
      qzWriteDebug(log,
                   "[飞鹰式价差下限套利]C1=%f,C2=%f,C3=%f,C4=%f,K1=%f,K2=%f,K3=%f,K4=%f,lowYield=%f, highYield=%f",
                   a[0], b[1], b[2], a[3], k[0], k[1], k[2], k[3], lower.low, lower.high);
    }
    const int64_t sums[4] = {AskSum(e[0], ctx), BidSum(e[1], ctx), BidSum(e[2], ctx), AskSum(e[3], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], false, a[0], 1, ctx);
    AddOptionLeg(o, e[1], true, b[1], 1, ctx);
    AddOptionLeg(o, e[2], true, b[2], 1, ctx);
    AddOptionLeg(o, e[3], false, a[3], 1, ctx);
    Finish(std::move(o), '3', 2, a[0] * m[0] + a[3] * m[3], lower.low, lower.high, OpenAmountOf(sums, 4),
           SecondName(c), DeclaredMargin(ctx, '3', 2, c, e), ctx);
  }
}

// Visit builds an opportunity only when one of the two bounds holds on nonzero prices; this is that
// test on the packed prices alone.
bool MayHold(const HotLegs& x) {
  double b[4], a[4];
  if (!x.Prices(4, b, a)) return false;
  return arbi_bounds::CondorUpperHolds(b[0], a[1], a[2], b[3], x.strike(0), x.strike(1)) ||
         arbi_bounds::CondorLowerHolds(a[0], b[1], b[2], a[3]);
}

// MayHold per combination, and whole rests of runs that CondorReach rules out.
struct Pretest {
  const CondorReach* reach;
  using Cursor = size_t;
  bool operator()(const HotLegs& x) const { return MayHold(x); }
  size_t ResumeAt(size_t i, size_t& cursor, const ScanContext&) const { return reach->ResumeAt(i, cursor); }
};

// Combinations left to come to one by one from which the walk is worth sharing.
constexpr size_t kShareLeftFrom = 4096;

}  // namespace

int ScanCondor(const CombinationList& list, const ScanContext& ctx) {
  // Taken from the shared pool for this scan, buffers kept for the next one, and the walk's
  // helpers read it only while this thread waits in the walk.
  // Never destroyed: a scan may still run while the process exits.
  static ScratchPool<CondorReach>* const reaches = new ScratchPool<CondorReach>();
  const ScratchPool<CondorReach>::Lease lease = reaches->Take();
  CondorReach& reach = *lease;
  const LegRuns* runs = nullptr;
  if (Pretests()) {
    ctx.snapshot.LegsOf(StrategyIndexOf('3'), list);
    runs = ctx.snapshot.RunsOf(StrategyIndexOf('3'), list);
  }
  reach.Prepare(runs, ctx.snapshot);
  // The walk is shared with a helper thread (kShareFrom) only when it still comes to many
  // combinations one by one once dead runs are passed over: on a quiet board nearly all of the list
  // is passed over, and waking the helper would cost more than the half it takes.
  const char* start_line = "遍历[飞鹰式价差组合]";
  const char* end_format = "[飞鹰式价差] 遍历完毕 运行 %d s";
  if (list.size() - reach.skipped() >= kShareLeftFrom) {
    Walk(list, ctx, '3', start_line, end_format,
         [](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& part) {
           Visit(c, e, part);
         },
         Pretest{&reach});
  } else {
    Walk(list, ctx, '3', start_line, end_format,
         [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); },
         Pretest{&reach});
  }
  return 0;
}
