// Strategy "8", reverse rolling: synthetic long in the near month against a synthetic short in the far.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

// Legs: 0 near call, 1 near put, 2 far call, 3 far put. The bound on the legs' prices; false when
// a price is 0 (nothing is built then). Over EntryLegs for the visit, over HotLegs for the offers:
// the same values, so the same bound.
template <class Legs>
bool Price(const Legs& x, double* b, double* a, arbi_bounds::Bound* r) {
  for (int i = 0; i < 4; ++i) {
    b[i] = x.bid(i);
    a[i] = x.ask(i);
    if (b[i] == 0.0 || a[i] == 0.0) return false;
  }
  *r = arbi_bounds::RollingReverse(a[0], b[1], b[2], a[3], x.strike(0), x.strike(2), x.multiplier(0),
                                   x.multiplier(1), x.multiplier(2), x.multiplier(3));
  return true;
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  double b[4], a[4];
  arbi_bounds::Bound r;
  if (!Price(EntryLegs{e}, b, a, &r)) return;
  const double k1 = e[0]->exercise_price;
  const int mc1 = e[0]->multiplier_unit, mp2 = e[3]->multiplier_unit;
  if (!r.holds || !Wanted(ctx, r.low, r.high)) return;
  if (ctx.debug) {
    qzWriteDebug(ctx.log, "[反向滚动套利][%s]K=%f,C1=%f,P1=%f,C2=%f,P2=%f,U=%d,lowYield=%f", FirstNameOf(c).c_str(), k1,
                 a[0], b[1], b[2], a[3], mc1, r.low);
  }
  const int64_t sums[4] = {AskSum(e[0], ctx), BidSum(e[1], ctx), BidSum(e[2], ctx), AskSum(e[3], ctx)};
  ArbitrageOpportunity o;
  AddOptionLeg(o, e[0], false, a[0], 1, ctx);
  AddOptionLeg(o, e[1], true, b[1], 1, ctx);
  AddOptionLeg(o, e[2], true, b[2], 1, ctx);
  AddOptionLeg(o, e[3], false, a[3], 1, ctx);
  Finish(std::move(o), '8', 4, a[0] * mc1 + a[3] * mp2, r.low, r.high, OpenAmountOf(sums, 4), FirstName(c),
         DeclaredMargin(ctx, '8', 4, c, e), ctx);
}

struct Pretest {
  // Visit builds only when all eight prices are nonzero and C2 bid - P2 ask > C1 ask - P1 bid: that
  // test (RollingReverse's) on the packed prices, which are the entries' own.
  bool operator()(const HotLegs& x) const {
    const BoardSnapshot::Hot& c1 = x.hot[x.legs[0]];
    const BoardSnapshot::Hot& p1 = x.hot[x.legs[1]];
    const BoardSnapshot::Hot& c2 = x.hot[x.legs[2]];
    const BoardSnapshot::Hot& p2 = x.hot[x.legs[3]];
    const bool priced = (c1.bid != 0.0) & (c1.ask != 0.0) & (p1.bid != 0.0) & (p1.ask != 0.0) & (c2.bid != 0.0) &
                        (c2.ask != 0.0) & (p2.bid != 0.0) & (p2.ask != 0.0);
    return priced & arbi_bounds::Less(c1.ask - p1.bid, c2.bid - p2.ask);
  }
  // Offers tests the very bound the pre-test does (and nearly every roll holds it).
  static constexpr bool kOffersAlone = true;
  int Offers(const HotLegs& x, Yields* out) const {
    double b[4], a[4];
    arbi_bounds::Bound r;
    if (!Price(x, b, a, &r) || !r.holds) return 0;
    out[0] = Yields{r.low, r.high};
    return 1;
  }
};

}  // namespace

int ScanRolling(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '8', "遍历[滚动套利组合]", "[滚动套利] 遍历完毕 运行 %d s",
       [](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& part) {
         Visit(c, e, part);
       },
       Pretest());
  return 0;
}
