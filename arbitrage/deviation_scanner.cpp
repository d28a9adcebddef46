// Strategy "5", price deviation: one option against its underlying stock and its exercise price.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

// The option's and its stock's prices and the bounds on them: a call's upper bound (in `upper`), a
// put's upper and lower ones.
struct Priced {
  double bid, ask, s_bid, s_ask, k;
  int m;
  arbi_bounds::Bound upper, lower;
};

// False when the underlying has no quote or a price is 0: nothing is built then. Over EntryLegs for
// the visit, over HotLegs for the offers: the same values, so the same bounds.
template <class Legs>
bool Price(OptionType type, const Legs& x, Priced* p) {
  p->bid = x.bid(0), p->ask = x.ask(0);
  p->s_bid = x.stock_bid(0), p->s_ask = x.stock_ask(0);  // 0 without a quote of the underlying
  if (p->bid == 0.0 || p->ask == 0.0 || p->s_bid == 0.0 || p->s_ask == 0.0) return false;
  p->k = x.strike(0);
  p->m = x.multiplier(0);
  p->upper = arbi_bounds::Bound{};
  p->lower = arbi_bounds::Bound{};
  if (type == OptionType::kCall) {
    p->upper = arbi_bounds::DeviationCallUpper(p->bid, p->s_ask, p->k, p->m);
  } else if (type == OptionType::kPut) {
    p->upper = arbi_bounds::DeviationPutUpper(p->bid, p->k, p->m);
    p->lower = arbi_bounds::DeviationPutLower(p->ask, p->s_ask, p->k, p->m);
  }
  return true;
}

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  Priced p;
  if (!Price(c.option_type, EntryLegs{e}, &p)) return;
  const double bid = p.bid, ask = p.ask, s_ask = p.s_ask, k = p.k;
  const int m = p.m;
  const int64_t stock_ask_sum = e[0]->stock_ask_sum;  // shares; a unit takes m of them
  CQZLog* log = ctx.log;

  if (c.option_type == OptionType::kCall) {
    const arbi_bounds::Bound& b = p.upper;
    if (!b.holds || !Wanted(ctx, b.low, b.high)) return;
    if (ctx.debug) {
      qzWriteDebug(log, "[认购,偏离价格上限]%s,%d", FirstNameOf(c).c_str(), m);
      qzWriteDebug(log, "[认购,偏离价格上限]C=%f,S=%f,K=%f,lowYield=%f,highYield=%f", bid, s_ask, k, b.low, b.high);
    }
    const int64_t sums[2] = {BidSum(e[0], ctx), WholeUnits(stock_ask_sum, m)};
    ArbitrageOpportunity o;
    AddOptionLeg(o, e[0], true, bid, 1, ctx);
    AddStockLeg(o, e[0], s_ask, m, ctx);
    Finish(std::move(o), '5', 1, s_ask * m, b.low, b.high, OpenAmountOf(sums, 2), FirstName(c),
           DeclaredMargin(ctx, '5', 1, c, e), ctx);
  } else if (c.option_type == OptionType::kPut) {
    const arbi_bounds::Bound& upper = p.upper;
    if (upper.holds && Wanted(ctx, upper.low, upper.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认沽,偏离价格上限]%s,%d", FirstNameOf(c).c_str(), m);
        qzWriteDebug(log, "[认沽,偏离价格上限]C=%f,S=%f,K=%f,lowYield=%f,highYield=%f", bid, 0.0, k, upper.low,
                     upper.high);
      }
      const int64_t sums[1] = {BidSum(e[0], ctx)};
      ArbitrageOpportunity o;
      AddOptionLeg(o, e[0], true, bid, 1, ctx);
      Finish(std::move(o), '5', 1, 0.0, upper.low, upper.high, OpenAmountOf(sums, 1), FirstName(c),
             DeclaredMargin(ctx, '5', 1, c, e), ctx);
    }
    const arbi_bounds::Bound& lower = p.lower;
    if (lower.holds && Wanted(ctx, lower.low, lower.high)) {
      if (ctx.debug) {
        qzWriteDebug(log, "[认沽,偏离价格上限]%s,%d", SecondNameOf(c).c_str(), m);
        qzWriteDebug(log, "[认沽,偏离价格上限]C=%f,S=%f,K=%f,lowYield=%f,highYield=%f", ask, s_ask, k, lower.low,
                     lower.high);
      }
      const int64_t sums[2] = {AskSum(e[0], ctx), WholeUnits(stock_ask_sum, m)};
      ArbitrageOpportunity o;
      AddOptionLeg(o, e[0], false, ask, 1, ctx);
      AddStockLeg(o, e[0], s_ask, m, ctx);
      // The put's premium is not part of the cost of this trade.
      Finish(std::move(o), '5', 2, s_ask * m, lower.low, lower.high, OpenAmountOf(sums, 2), SecondName(c),
             DeclaredMargin(ctx, '5', 2, c, e), ctx);
    }
  }
}

struct Pretest {
  // Visit builds only when one of its option type's bounds holds on nonzero prices: those tests on
  // the packed prices, which are the entries' own.
  bool operator()(const HotLegs& x) const {
    const double bid = x.bid(0), ask = x.ask(0), s_bid = x.stock_bid(0), s_ask = x.stock_ask(0);
    const double k = x.strike(0);
    const OptionType type = x.combination->option_type;
    const bool priced = (bid != 0.0) & (ask != 0.0) & (s_bid != 0.0) & (s_ask != 0.0);
    // Every test is taken, then combined without branches.
    const bool call_holds = arbi_bounds::Less(s_ask, bid);
    const bool put_upper = arbi_bounds::Less(k, bid);
    const bool put_lower = arbi_bounds::Less(ask, k - s_ask);
    const bool call = (type == OptionType::kCall) & call_holds;
    const bool put = (type == OptionType::kPut) & (put_upper | put_lower);
    return priced & (call | put);
  }
  int Offers(const HotLegs& x, Yields* out) const {
    Priced p;
    if (!Price(x.combination->option_type, x, &p)) return 0;
    int n = 0;
    if (p.upper.holds) out[n++] = Yields{p.upper.low, p.upper.high};
    if (p.lower.holds) out[n++] = Yields{p.lower.low, p.lower.high};
    return n;
  }
};

}  // namespace

int ScanDeviation(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '5', "遍历[偏离价格套利组合]", "[偏离价格价差] 遍历完毕 运行 %d s",
       [](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& part) {
         Visit(c, e, part);
       },
       Pretest());
  return 0;
}
