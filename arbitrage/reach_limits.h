// The limits under which the condor and vertical walks' run skipping is provably exact: their
// rearranged sums round within a few 1e-9 of the visit's own only while every price and strike is a
// number below kMagnitudeLimit in size, and they skip only with kMargin to spare (the arguments are
// beside CondorReach::Prepare and VerticalReach::Prepare).
#pragma once

#include <cmath>
#include <cstddef>

#include "arbitrage/board_snapshot.h"

namespace reach_limits {

inline constexpr double kMagnitudeLimit = 1e6;
inline constexpr double kMargin = 1e-7;

// True when every entry's packed bid, ask and strike are numbers below kMagnitudeLimit in size.
inline bool PricesWithinLimit(const BoardSnapshot& snapshot) {
  const BoardSnapshot::Hot* hot = snapshot.hot();
  const double* strikes = snapshot.strikes();
  for (size_t e = 0; e < snapshot.contract_count(); ++e) {
    // Written so that a NaN fails too.
    if (!(std::fabs(hot[e].bid) < kMagnitudeLimit && std::fabs(hot[e].ask) < kMagnitudeLimit &&
          std::fabs(strikes[e]) < kMagnitudeLimit))
      return false;
  }
  return true;
}

}  // namespace reach_limits
