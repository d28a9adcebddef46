// PriceLadder: one contract's quote as the scanners read it, level 0 (the reference price) and depth
// 1 to 5, with empty depths filled from the depth above, and the volume sums behind open amounts.
#pragma once

#include <cstdint>

#include "runtime/quote_source.h"

inline constexpr int kLadderLevels = 6;

struct PriceLadder {
  double bid[kLadderLevels] = {};  // price a selling leg gets
  double ask[kLadderLevels] = {};  // price a buying leg pays
  int32_t bid_volume[kLadderLevels] = {};  // level 0 has volume 0
  int32_t ask_volume[kLadderLevels] = {};
  // Sums of volumes over levels 0..n (64-bit: five int32 volumes may not fit in an int).
  int64_t bid_volume_sum[kLadderLevels] = {};
  int64_t ask_volume_sum[kLadderLevels] = {};
};

// Builds the ladder of one quote: level 0 is the quote's level-0 price on both sides, an empty depth
// (price 0) takes the price of the depth above it. A price that is not a finite number is no order.
PriceLadder BuildPriceLadder(const QuoteSnapshot& quote);

// Open amount contribution of one leg: the summed volume on its side up to `amount_type`, capped to
// the int range. `amount_type` must be 0..5.
inline int64_t SideVolume(const PriceLadder& ladder, bool sells, int amount_type) {
  return sells ? ladder.bid_volume_sum[amount_type] : ladder.ask_volume_sum[amount_type];
}

// Whole combination units that `volume` fills when one unit takes `per_unit` of it (a stock leg's
// shares per unit, a butterfly body's 2 contracts); 0 when `per_unit` is not positive.
inline int64_t WholeUnits(int64_t volume, int64_t per_unit) { return per_unit > 0 ? volume / per_unit : 0; }

// The smallest of the given sums, as an int (sums above INT32_MAX are capped).
int OpenAmountOf(const int64_t* sums, int count);
