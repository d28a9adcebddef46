// Strategy "2", butterfly spread: wings K1 < K3 around the body K2 (two units).
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  const double b1 = Bid(e[0], ctx), a1 = Ask(e[0], ctx);
  const double b2 = Bid(e[1], ctx), a2 = Ask(e[1], ctx);
  const double b3 = Bid(e[2], ctx), a3 = Ask(e[2], ctx);
  if (b1 == 0.0 || a1 == 0.0 || b2 == 0.0 || a2 == 0.0 || b3 == 0.0 || a3 == 0.0) return;
  const double k1 = e[0]->exercise_price, k2 = e[1]->exercise_price;
  const double k3 = e[2]->exercise_price;
  const int m1 = e[0]->multiplier_unit, m2 = e[1]->multiplier_unit;
  const int m3 = e[2]->multiplier_unit;
  CQZLog* log = ctx.log;

  arbi_bounds::Bound upper = arbi_bounds::ButterflyUpper(b1, a2, b3, k1, k2, m1, m2, m3);
  if (upper.holds && Wanted(ctx, upper.low, upper.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[蝶式价差上限套利]%s,%d,%d,%d", FirstNameOf(c).c_str(), m1, m2, m3);
      qzWriteDebug(log, "[蝶式价差上限套利]C1=%f,C2=%f,C3=%f,K1=%f,K2=%f,K3=%f,lowYield=%f, highYield=%f", b1, a2, b3,
                   k1, k2, k3, upper.low, upper.high);
    }
    const int64_t sums[3] = {BidSum(e[0], ctx), WholeUnits(AskSum(e[1], ctx), 2), BidSum(e[2], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], true, b1, 1, ctx);
    AddOptionLeg(o, e[1], false, a2, 2, ctx);
    AddOptionLeg(o, e[2], true, b3, 1, ctx);
    Finish(std::move(o), '2', 1, 2 * a2 * m2, upper.low, upper.high, OpenAmountOf(sums, 3), FirstName(c),
           DeclaredMargin(ctx, '2', 1, c, e), ctx);
  }

  arbi_bounds::Bound lower = arbi_bounds::ButterflyLower(a1, b2, a3, k1, k2, m1, m2, m3);
  if (lower.holds && Wanted(ctx, lower.low, lower.high)) {
    if (ctx.debug) {
      qzWriteDebug(log, "[蝶式价差下限套利]%s,%d,%d,%d", SecondNameOf(c).c_str(), m1, m2, m3);
      qzWriteDebug(log, "[蝶式价差下限套利]C1=%f,C2=%f,C3=%f,K1=%f,K2=%f,K3=%f,lowYield=%f, highYield=%f", a1, b2, a3,
                   k1, k2, k3, lower.low, lower.high);
    }
    const int64_t sums[3] = {AskSum(e[0], ctx), WholeUnits(BidSum(e[1], ctx), 2), AskSum(e[2], ctx)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], false, a1, 1, ctx);
    AddOptionLeg(o, e[1], true, b2, 2, ctx);
    AddOptionLeg(o, e[2], false, a3, 1, ctx);
    Finish(std::move(o), '2', 2, a1 * m1 + a3 * m3, lower.low, lower.high, OpenAmountOf(sums, 3), SecondName(c),
           DeclaredMargin(ctx, '2', 2, c, e), ctx);
  }
}

// Visit builds an opportunity only when one of the two bounds holds on nonzero prices; this is that
// test on the packed prices alone.
bool MayHold(const HotLegs& x) {
  double b[3], a[3];
  if (!x.Prices(3, b, a)) return false;
  return arbi_bounds::ButterflyUpperHolds(b[0], a[1], b[2], x.strike(0), x.strike(1)) ||
         arbi_bounds::ButterflyLowerHolds(a[0], b[1], a[2]);
}

}  // namespace

int ScanButterfly(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '2', "遍历[蝶式价差组合]", "[蝶式价差] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); },
       [](const HotLegs& x) { return MayHold(x); });
  return 0;
}
