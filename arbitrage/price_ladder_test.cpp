/*
 * Checks gap filling, volume sums and the int cap on hand-made quotes, where fields left unset
 * stand for empty depths.
 */
#include "arbitrage/price_ladder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PriceLadderTest, EmptyDepthsRepeatTheDepthAbove) {
  QuoteSnapshot q;
  q.last = 0.5;
  q.bid[0] = 0.48;  // depth 2..5 empty
  // Quote arrays start at depth 1, so index 2 lands on ladder level 3.
  q.ask[2] = 0.55;  // depth 1 and 2 empty: level 0 fills them
  q.bid_volume[0] = 3;
  q.bid_volume[1] = 4;
  PriceLadder l = BuildPriceLadder(q);
  EXPECT_DOUBLE_EQ(l.bid[0], 0.5);
  EXPECT_DOUBLE_EQ(l.bid[1], 0.48);
  EXPECT_DOUBLE_EQ(l.bid[2], 0.48);
  EXPECT_DOUBLE_EQ(l.bid[5], 0.48);
  EXPECT_DOUBLE_EQ(l.ask[1], 0.5);
  EXPECT_DOUBLE_EQ(l.ask[2], 0.5);
  EXPECT_DOUBLE_EQ(l.ask[3], 0.55);
  EXPECT_DOUBLE_EQ(l.ask[5], 0.55);
  // Volumes are not filled; sums run over levels 0..n, level 0 holding 0.
  EXPECT_EQ(l.bid_volume_sum[0], 0);
  EXPECT_EQ(l.bid_volume_sum[1], 3);
  // 3 + 4 from depths 1 and 2; the empty depths add nothing.
  EXPECT_EQ(l.bid_volume_sum[5], 7);
}

TEST(PriceLadderTest, BadNumbersAreNoOrderAndSumsDoNotOverflow) {
  QuoteSnapshot q;
  q.last = std::numeric_limits<double>::quiet_NaN();
  q.bid[0] = std::numeric_limits<double>::infinity();
  // The five add up to 10737418235, which only a 64-bit sum holds.
  for (int n = 0; n < 5; ++n) q.ask_volume[n] = std::numeric_limits<int32_t>::max();
  PriceLadder l = BuildPriceLadder(q);
  // Level 0 was NaN and became 0.0 too, so the fill has no price to carry down.
  EXPECT_EQ(l.bid[1], 0.0);
  EXPECT_EQ(l.ask[0], 0.0);
  int64_t sums[2] = {l.ask_volume_sum[5], 12};
  // With a count of 1 the 12 is not read, so the cap shows.
  EXPECT_EQ(OpenAmountOf(sums, 1), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(OpenAmountOf(sums, 2), 12);
}

}  // namespace
