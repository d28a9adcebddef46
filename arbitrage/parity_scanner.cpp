// Strategy "6", put-call parity: the conversion (sell the call, buy the put, buy the stock).
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  if (!e[0]->stock_quoted) return;  // the call's underlying on the call's market
  const double c_bid = Bid(e[0], ctx), p_ask = Ask(e[1], ctx);
  const double s_ask = e[0]->stock_ask;
  if (c_bid == 0.0 || p_ask == 0.0 || s_ask == 0.0) return;
  const double k = e[0]->exercise_price;
  const int mc = e[0]->multiplier_unit, mp = e[1]->multiplier_unit;

  arbi_bounds::Bound b = arbi_bounds::Parity(c_bid, p_ask, s_ask, k, mc, mp);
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

}  // namespace

int ScanParity(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '6', "遍历[平价关系套利组合]", "[平价关系套利] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); });
  return 0;
}
