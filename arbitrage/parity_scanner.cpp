// Strategy "6", put-call parity: the conversion (sell the call, buy the put, buy the stock).
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

// The call's bid, the put's ask, the stock's ask and the bound on them.
struct Priced {
  double c_bid, p_ask, s_ask, k;
  int mc, mp;
  arbi_bounds::Bound bound;
};

// False when the call's underlying (on the call's market) has no quote or a price is 0: nothing is
// built then. Over EntryLegs for the visit, over HotLegs for the offers: the same values, so the
// same bound.
template <class Legs>
bool Price(const Legs& x, Priced* p) {
  p->c_bid = x.bid(0), p->p_ask = x.ask(1);
  p->s_ask = x.stock_ask(0);  // 0 without a quote of the call's underlying
  if (p->c_bid == 0.0 || p->p_ask == 0.0 || p->s_ask == 0.0) return false;
  p->k = x.strike(0);
  p->mc = x.multiplier(0), p->mp = x.multiplier(1);
  p->bound = arbi_bounds::Parity(p->c_bid, p->p_ask, p->s_ask, p->k, p->mc, p->mp);
  return true;
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  Priced p;
  if (!Price(EntryLegs{e}, &p)) return;
  const double c_bid = p.c_bid, p_ask = p.p_ask, s_ask = p.s_ask, k = p.k;
  const int mc = p.mc, mp = p.mp;
  const arbi_bounds::Bound& b = p.bound;
  if (!b.holds || !Wanted(ctx, b.low, b.high)) return;
  if (ctx.debug) {
    qzWriteDebug(ctx.log, "[平价]%s,%d,%d", FirstNameOf(c).c_str(), mc, mp);
    qzWriteDebug(ctx.log, "[平价]K=%f,P=%f,S=%f,C=%f ,lowYield=%f,highYield=%f", k, p_ask, s_ask, c_bid, b.low, b.high);
  }
  // The stock's book is in shares; one unit takes Mc of them.
  const int64_t sums[3] = {BidSum(e[0], ctx), AskSum(e[1], ctx), WholeUnits(e[0]->stock_ask_sum, mc)};
  ArbitrageOpportunity o;
  AddOptionLeg(o, e[0], true, c_bid, 1, ctx);
  AddOptionLeg(o, e[1], false, p_ask, 1, ctx);
  AddStockLeg(o, e[1], s_ask, mc, ctx);
  Finish(std::move(o), '6', 4, s_ask * mc + p_ask * mp, b.low, b.high, OpenAmountOf(sums, 3), FirstName(c),
         DeclaredMargin(ctx, '6', 4, c, e), ctx);
}

struct Pretest {
  // Visit builds only when the bound holds on nonzero prices: that test (Parity's) on the packed
  // prices, which are the entries' own.
  bool operator()(const HotLegs& x) const {
    const double c_bid = x.bid(0), p_ask = x.ask(1), s_ask = x.stock_ask(0);
    return (c_bid != 0.0) & (p_ask != 0.0) & (s_ask != 0.0) & arbi_bounds::Less(s_ask + p_ask, c_bid + x.strike(0));
  }
  int Offers(const HotLegs& x, Yields* out) const {
    Priced p;
    if (!Price(x, &p) || !p.bound.holds) return 0;
    out[0] = Yields{p.bound.low, p.bound.high};
    return 1;
  }
};

}  // namespace

int ScanParity(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '6', "遍历[平价关系套利组合]", "[平价关系套利] 遍历完毕 运行 %d s",
       [](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& part) {
         Visit(c, e, part);
       },
       Pretest());
  return 0;
}
