// Strategy "8", reverse rolling: synthetic long in the near month against a synthetic short in the far.
#include <utility>

#include "arbitrage/arbitrage_bounds.h"
#include "arbitrage/scanner_frame.h"

using namespace scanner_frame;

namespace {

void Visit(const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e, const ScanContext& ctx) {
  double b[4], a[4];
  if (!LegPrices(e, 4, ctx, b, a)) return;
  // Legs: 0 near call, 1 near put, 2 far call, 3 far put.
  const double k1 = e[0]->exercise_price, k2 = e[2]->exercise_price;
  const int mc1 = e[0]->multiplier_unit, mp1 = e[1]->multiplier_unit;
  const int mc2 = e[2]->multiplier_unit, mp2 = e[3]->multiplier_unit;

  arbi_bounds::Bound r = arbi_bounds::RollingReverse(a[0], b[1], b[2], a[3], k1, k2, mc1, mp1, mc2, mp2);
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

}  // namespace

int ScanRolling(const CombinationList& list, const ScanContext& ctx) {
  Walk(list, ctx, '8', "遍历[滚动套利组合]", "[滚动套利] 遍历完毕 运行 %d s",
       [&](const ArbitrageCombination& c, const BoardSnapshot::Entry* const* e) { Visit(c, e, ctx); });
  return 0;
}
