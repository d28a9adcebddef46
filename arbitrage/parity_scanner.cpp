// Strategy "6", put-call parity: the conversion (sell the call, buy the put, buy the stock).
#include <memory>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  const PriceLadder* stock = e[0]->stock_ladder;  // the call's underlying on the call's market
  if (stock == nullptr) return;
  const double c_bid = Bid(e[0], ctx), p_ask = Ask(e[1], ctx);
  const double s_ask = stock->ask[ctx.params.price_type];
  if (c_bid == 0.0 || p_ask == 0.0 || s_ask == 0.0) return;
  const OptionContract& call = *e[0]->contract;
  const OptionContract& put = *e[1]->contract;
  const double k = call.exercise_price;
  const int mc = call.multiplier_unit, mp = put.multiplier_unit;

  arbi_bounds::Bound b = arbi_bounds::Parity(c_bid, p_ask, s_ask, k, mc, mp);
  if (!b.holds) return;
  if (ctx.debug) {
    qzWriteDebug(ctx.log, "[平价]%s,%d,%d", c.first_name.c_str(), mc, mp);
    qzWriteDebug(ctx.log, "[平价]K=%f,P=%f,S=%f,C=%f ,lowYield=%f,highYield=%f", k, p_ask, s_ask, c_bid, b.low, b.high);
  }
  const int64_t sums[3] = {BidSum(e[0], ctx), AskSum(e[1], ctx), stock->ask_volume_sum[ctx.params.amount_type]};
  auto o = std::make_unique<ArbitrageOpportunity>();
  o->legs.reserve(3);
  AddOptionLeg(*o, e[0], true, c_bid, 1, ctx);
  AddOptionLeg(*o, e[1], false, p_ask, 1, ctx);
  AddStockLeg(*o, put, s_ask, mc, ctx);
  Finish(std::move(o), '6', 4, s_ask * mc + p_ask * mp, b.low, b.high, OpenAmountOf(sums, 3), c.first_name, ctx);
}

}  // namespace

int ScanParity(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '6', "遍历[平价关系套利组合]", "[平价关系套利] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); });
  return 0;
}
