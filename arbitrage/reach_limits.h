// The limits under which the condor and vertical walks' run skipping is provably exact: their
// rearranged sums round within a few 1e-9 of the visit's own only while every price and strike is a
// number below kMagnitudeLimit in size, and they skip only with kMargin to spare (the arguments are
// beside CondorReach::Prepare and VerticalReach::Prepare).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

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

// PricesWithinLimit, and when true every entry's bid and ask in `priced` as a walk may use them: as
// they are when both are nonzero, else the bid -inf and the ask +inf. A difference of a bid and an
// ask from it is then exactly the packed prices' one when both entries have nonzero prices, else
// -inf, and never NaN; so are sums of such differences with finite numbers.
inline bool PricedWithinLimit(const BoardSnapshot& snapshot, std::vector<BoardSnapshot::Hot>& priced) {
  const BoardSnapshot::Hot* hot = snapshot.hot();
  const double* strikes = snapshot.strikes();
  const size_t count = snapshot.contract_count();
  priced.resize(count);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool within = true;
  for (size_t e = 0; e < count; ++e) {
    const double bid = hot[e].bid, ask = hot[e].ask;
    // Written so that a NaN fails too.
    within &= (std::fabs(bid) < kMagnitudeLimit) & (std::fabs(ask) < kMagnitudeLimit) &
              (std::fabs(strikes[e]) < kMagnitudeLimit);
    const bool both = (bid != 0.0) & (ask != 0.0);
    priced[e] = {both ? bid : -kInf, both ? ask : kInf};
  }
  return within;
}

}  // namespace reach_limits
