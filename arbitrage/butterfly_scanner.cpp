// Strategy "2", butterfly spread: wings K1 < K3 around the body K2 (two units).
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

// The legs' prices, exercise prices and multipliers, and both bounds on them.
struct Priced {
  double b1, a1, b2, a2, b3, a3;
  double k1, k2, k3;
  int m1, m2, m3;
  arbi_bounds::Bound upper, lower;
};

// False when a price is 0: nothing is built then. Over EntryLegs for the visit, over HotLegs for the
// offers: the same values, so the same bounds.
template <class Legs>
bool Price(const Legs& x, Priced* p) {
  p->b1 = x.bid(0), p->a1 = x.ask(0);
  p->b2 = x.bid(1), p->a2 = x.ask(1);
  p->b3 = x.bid(2), p->a3 = x.ask(2);
  if (p->b1 == 0.0 || p->a1 == 0.0 || p->b2 == 0.0 || p->a2 == 0.0 || p->b3 == 0.0 || p->a3 == 0.0) return false;
  p->k1 = x.strike(0), p->k2 = x.strike(1);
  p->k3 = x.strike(2);
  p->m1 = x.multiplier(0), p->m2 = x.multiplier(1);
  p->m3 = x.multiplier(2);
  p->upper = arbi_bounds::ButterflyUpper(p->b1, p->a2, p->b3, p->k1, p->k2, p->m1, p->m2, p->m3);
  p->lower = arbi_bounds::ButterflyLower(p->a1, p->b2, p->a3, p->k1, p->k2, p->m1, p->m2, p->m3);
  return true;
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  Priced p;
  if (!Price(EntryLegs{e}, &p)) return;
  const double b1 = p.b1, a1 = p.a1, b2 = p.b2, a2 = p.a2, b3 = p.b3, a3 = p.a3;
  const double k1 = p.k1, k2 = p.k2, k3 = p.k3;
  const int m1 = p.m1, m2 = p.m2, m3 = p.m3;
  CQZLog* log = ctx.log;

  const arbi_bounds::Bound& upper = p.upper;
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

  const arbi_bounds::Bound& lower = p.lower;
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

struct Pretest {
  // Visit builds an opportunity only when one of the two bounds holds on nonzero prices; this is that
  // test on the packed prices alone.
  // (Written without branches: it runs for every combination and mostly fails.)
  bool operator()(const HotLegs& x) const {
    const BoardSnapshot::Hot& h1 = x.hot[x.legs[0]];
    const BoardSnapshot::Hot& h2 = x.hot[x.legs[1]];
    const BoardSnapshot::Hot& h3 = x.hot[x.legs[2]];
    const bool priced = (h1.bid != 0.0) & (h1.ask != 0.0) & (h2.bid != 0.0) & (h2.ask != 0.0) & (h3.bid != 0.0) &
                        (h3.ask != 0.0);
    const bool upper = arbi_bounds::ButterflyUpperHolds(h1.bid, h2.ask, h3.bid, x.strike(0), x.strike(1));
    const bool lower = arbi_bounds::ButterflyLowerHolds(h1.ask, h2.bid, h3.ask);
    return priced & (upper | lower);
  }
  // The bounds Visit offers at, from the same Price.
  int Offers(const HotLegs& x, Yields* out) const {
    Priced p;
    if (!Price(x, &p)) return 0;
    int n = 0;
    if (p.upper.holds) out[n++] = Yields{p.upper.low, p.upper.high};
    if (p.lower.holds) out[n++] = Yields{p.lower.low, p.lower.high};
    return n;
  }
};

}  // namespace

int ScanButterfly(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '2', "遍历[蝶式价差组合]", "[蝶式价差] 遍历完毕 运行 %d s",
       [](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& part) {
         Visit(c, e, part);
       },
       Pretest());
  return 0;
}
