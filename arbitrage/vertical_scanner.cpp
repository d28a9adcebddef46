// Strategy "1", vertical spread: upper and lower bound of a call or put spread K1 < K2.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"
#include "arbitrage/scratch_pool.h"
#include "arbitrage/vertical_reach.h"

using namespace scanner_frame;
using arbi_bounds::Bound;

namespace {

// Sell contract 1 at B1, buy contract 2 at A2 (call upper bound, put lower bound).
void SellFirst(const Bound& b, const BoardSnapshot::Entry* const* e, double b1, double a2, int arbi_type,
               PlanName name, double margin, const ScanContext& ctx) {
  const int64_t sums[2] = {BidSum(e[0], ctx), AskSum(e[1], ctx)};
  ArbitrageOpportunity o;
  AddOptionLeg(o, e[0], true, b1, 1, ctx);
  AddOptionLeg(o, e[1], false, a2, 1, ctx);
  Finish(std::move(o), '1', arbi_type, a2 * e[1]->multiplier_unit, b.low, b.high, OpenAmountOf(sums, 2),
         name, margin, ctx);
}

// Buy contract 1 at A1, sell contract 2 at B2 (call lower bound, put upper bound).
void BuyFirst(const Bound& b, const BoardSnapshot::Entry* const* e, double a1, double b2, int arbi_type,
              PlanName name, double margin, const ScanContext& ctx) {
  const int64_t sums[2] = {AskSum(e[0], ctx), BidSum(e[1], ctx)};
  ArbitrageOpportunity o;
  AddOptionLeg(o, e[0], false, a1, 1, ctx);
  AddOptionLeg(o, e[1], true, b2, 1, ctx);
  Finish(std::move(o), '1', arbi_type, a1 * e[0]->multiplier_unit, b.low, b.high, OpenAmountOf(sums, 2),
         name, margin, ctx);
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  const double b1 = Bid(e[0], ctx), a1 = Ask(e[0], ctx);
  const double b2 = Bid(e[1], ctx), a2 = Ask(e[1], ctx);
  const double k1 = e[0]->exercise_price, k2 = e[1]->exercise_price;
  const int m1 = e[0]->multiplier_unit, m2 = e[1]->multiplier_unit;
  CQZLog* log = ctx.log;
  if (ctx.debug) qzWriteDebug(log, "[垂直价差套利]:%.3f,%.3f,%.3f,%.3f", b1, a2, b2, a1);
  if (b1 == 0.0 || a1 == 0.0 || b2 == 0.0 || a2 == 0.0) {
    if (ctx.debug) qzWriteDebug(log, "[垂直价差套利监控] 监控价格为0！");
    return;
  }
  if (c.option_type == OptionType::kCall) {
    if (ctx.debug) qzWriteDebug(log, "[认购,垂直价差上限套利]:%.3f,%.3f,%.3f,%.3f", b1, a2, k2, k1);
    Bound upper = arbi_bounds::VerticalCallUpper(b1, a2, k1, k2, m1, m2);
    if (upper.holds && Wanted(ctx, upper.low, upper.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认购,垂直价差上限套利]%s,%d,%d", FirstNameOf(c).c_str(), m1, m2);
        qzWriteDebug(log, "[认购,垂直价差上限套利]C低=%f,C高=%f,K低=%f,K高=%f ,lowYield=%f, highYield=%f ", b1, a2, k1,
                     k2, upper.low, upper.high);
      }
      SellFirst(upper, e, b1, a2, 1, FirstName(c), DeclaredMargin(ctx, '1', 1, c, e), ctx);
    }
    if (ctx.debug) qzWriteDebug(log, "[认购,垂直价差下限套利]:%.3f,%.3f", a1, b2);
    Bound lower = arbi_bounds::VerticalCallLower(a1, b2, k1, k2, m1, m2);
    if (lower.holds && Wanted(ctx, lower.low, lower.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认购,垂直价差下限套利]%s,%d,%d", SecondNameOf(c).c_str(), m1, m2);
        qzWriteDebug(log, "[认购,垂直价差下限套利]C低=%f,C高=%f,K低=%f,K高=%f,lowYield=%f, highYield=%f", a1, b2, k1, k2,
                     lower.low, lower.high);
      }
      BuyFirst(lower, e, a1, b2, 2, SecondName(c), DeclaredMargin(ctx, '1', 2, c, e), ctx);
    }
  } else if (c.option_type == OptionType::kPut) {
    if (ctx.debug) qzWriteDebug(log, "[认沽,垂直价差上限套利]:%.3f,%.3f,%.3f,%.3f", b2, a1, k2, k1);
    Bound upper = arbi_bounds::VerticalPutUpper(a1, b2, k1, k2, m1, m2);
    if (upper.holds && Wanted(ctx, upper.low, upper.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认沽,垂直价差上限套利]%s,%d,%d", SecondNameOf(c).c_str(), m1, m2);
        qzWriteDebug(log, "[认沽,垂直价差上限套利]C低=%f,C高=%f,K低=%f,K高=%f ,lowYield=%f, highYield=%f", a1, b2, k1, k2,
                     upper.low, upper.high);
      }
      BuyFirst(upper, e, a1, b2, 1, SecondName(c), DeclaredMargin(ctx, '1', 1, c, e), ctx);
      if (ctx.debug) qzWriteDebug(log, "[垂直价差组合]有机会：investPlanName=%s", SecondNameOf(c).c_str());
    }
    if (ctx.debug) qzWriteDebug(log, "[认沽,垂直价差下限套利]:%.3f,%.3f", a2, b1);
    Bound lower = arbi_bounds::VerticalPutLower(b1, a2, k1, k2, m1, m2);
    if (lower.holds && Wanted(ctx, lower.low, lower.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认沽,垂直价差下限]%s,%d,%d", FirstNameOf(c).c_str(), m1, m2);
        qzWriteDebug(log, "[认沽,垂直价差下限]C低=%f,C高=%f,K低=%f,K高=%f,lowYield=%f, highYield=%f", b1, a2, k1, k2,
                     lower.low, lower.high);
      }
      SellFirst(lower, e, b1, a2, 2, FirstName(c), DeclaredMargin(ctx, '1', 2, c, e), ctx);
      if (ctx.debug) qzWriteDebug(log, "[垂直价差组合]有机会：investPlanName=%s", FirstNameOf(c).c_str());
    }
  }
}

// Above Debug, Visit builds an opportunity only when one of the two bounds of its option type holds
// on nonzero prices; this is that test on the packed prices. At Debug every combination is visited:
// Visit writes its prices whatever they are.
bool MayHold(const HotLegs& x) {
  double b[2], a[2];
  if (!x.Prices(2, b, a)) return false;
  const double k1 = x.strike(0), k2 = x.strike(1);
  switch (x.combination->option_type) {
    case OptionType::kCall:
      return arbi_bounds::VerticalCallUpperHolds(b[0], a[1], k1, k2) || arbi_bounds::VerticalCallLowerHolds(a[0], b[1]);
    case OptionType::kPut:
      return arbi_bounds::VerticalPutUpperHolds(a[0], b[1], k1, k2) || arbi_bounds::VerticalPutLowerHolds(b[0], a[1]);
    default:
      return false;
  }
}

// Above Debug: MayHold per combination, and whole rests of runs that VerticalReach rules out.
struct Pretest {
  const VerticalReach* reach;
  bool debug;
  using Cursor = size_t;
  bool operator()(const HotLegs& x) const { return debug || MayHold(x); }
  size_t ResumeAt(size_t i, size_t& cursor, const ScanContext&) const {
    return debug ? i : reach->ResumeAt(i, cursor);
  }
};

}  // namespace

int ScanVertical(const CombinationList& list, const ScanContext& ctx) {
  // Taken from the shared pool for this scan, buffers kept for the next one.
  // Never destroyed: a scan may still run while the process exits.
  static ScratchPool<VerticalReach>* const reaches = new ScratchPool<VerticalReach>();
  const ScratchPool<VerticalReach>::Lease lease = reaches->Take();
  VerticalReach& reach = *lease;
  const LegRuns* runs = nullptr;
  if (Pretests() && !ctx.debug) {
    ctx.snapshot.LegsOf(StrategyIndexOf('1'), list);
    runs = ctx.snapshot.RunsOf(StrategyIndexOf('1'), list);
  }
  reach.Prepare(runs, ctx.snapshot);
  Walk(list, ctx, '1', "遍历[垂直价差组合]", "[垂直价差] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); },
       Pretest{&reach, ctx.debug});
  return 0;
}
