// Strategy "5", price deviation: one option against its underlying stock and its exercise price.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  if (!e[0]->stock_quoted) return;  // no quote for the underlying
  const double bid = Bid(e[0], ctx), ask = Ask(e[0], ctx);
  const double s_bid = e[0]->stock_bid, s_ask = e[0]->stock_ask;
  if (bid == 0.0 || ask == 0.0 || s_bid == 0.0 || s_ask == 0.0) return;
  const double k = e[0]->exercise_price;
  const int m = e[0]->multiplier_unit;
  const int64_t stock_ask_sum = e[0]->stock_ask_sum;  // shares; a unit takes m of them
  CQZLog* log = ctx.log;

  if (c.option_type == OptionType::kCall) {
    arbi_bounds::Bound b = arbi_bounds::DeviationCallUpper(bid, s_ask, k, m);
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
    arbi_bounds::Bound upper = arbi_bounds::DeviationPutUpper(bid, k, m);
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
    arbi_bounds::Bound lower = arbi_bounds::DeviationPutLower(ask, s_ask, k, m);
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

}  // namespace

int ScanDeviation(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '5', "遍历[偏离价格套利组合]", "[偏离价格价差] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); });
  return 0;
}
