/*
 * Turns one quote into a ladder with its price gaps filled, and reduces volume sums to one capped
 * int.
 */
#include "arbitrage/price_ladder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// NaN and infinities become 0.0, which the fill below treats as an empty depth.
double Clean(double price) { return std::isfinite(price) ? price : 0.0; }
}  // namespace

PriceLadder BuildPriceLadder(const QuoteSnapshot& quote) {
  PriceLadder ladder;
  ladder.bid[0] = Clean(quote.last);
  ladder.ask[0] = Clean(quote.last);
  for (int n = 1; n < kLadderLevels; ++n) {
    double bid = Clean(quote.bid[n - 1]);
    double ask = Clean(quote.ask[n - 1]);
    // Reads the level already filled, so one price carries down several gaps: last 0.5 and bids
    // 0.48, 0, 0 give 0.5, 0.48, 0.48, 0.48.
    ladder.bid[n] = bid == 0.0 ? ladder.bid[n - 1] : bid;
    ladder.ask[n] = ask == 0.0 ? ladder.ask[n - 1] : ask;
    ladder.bid_volume[n] = quote.bid_volume[n - 1];
    ladder.ask_volume[n] = quote.ask_volume[n - 1];
    ladder.bid_volume_sum[n] = ladder.bid_volume_sum[n - 1] + ladder.bid_volume[n];
    ladder.ask_volume_sum[n] = ladder.ask_volume_sum[n - 1] + ladder.ask_volume[n];
  }
  return ladder;
}

int OpenAmountOf(const int64_t* sums, int count) {
  // `count` must be at least 1. Clamping in 64 bits before the cast keeps large sums from
  // wrapping.
  int64_t least = sums[0];
  for (int i = 1; i < count; ++i) least = std::min(least, sums[i]);
  least = std::min<int64_t>(least, std::numeric_limits<int32_t>::max());
  least = std::max<int64_t>(least, std::numeric_limits<int32_t>::min());
  return static_cast<int>(least);
}
