// What one cycle's prices allow of every vertical run (one first contract, the second ranging over
// later strikes of its month): per sequence of second contracts the best of their terms from each
// place on, so that a walk above Debug can tell from a run's first contract alone that no vertical
// from some place of the run on can hold either bound of its option type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/leg_runs.h"
#include "arbitrage/reach_limits.h"

class VerticalReach {
 public:
  // Prices and strikes this far from 0 at most keep the rounding argument valid.
  static constexpr double kMagnitudeLimit = reach_limits::kMagnitudeLimit;
  // Safety margin of the rearranged sums (see vertical_reach.cpp).
  static constexpr double kMargin = reach_limits::kMargin;

  // Takes the best terms under the snapshot's prices. Off (nothing is ruled out) when `runs` is
  // null or any of the snapshot's prices or strikes is not a number below kMagnitudeLimit in size.
  void Prepare(const LegRuns* runs, const BoardSnapshot& snapshot);
  bool on() const { return on_; }

  // The place to go on from at combination `i`: i itself when the vertical there may hold, else
  // the end of its run. One cursor per walking thread, as LegRuns::RunAt takes it.
  size_t ResumeAt(size_t i, size_t& cursor) const;

  // False only when no bound of the run's option type can hold for a vertical of `run` from its
  // place `t` on.
  bool MayHoldFrom(const LegRuns::Run& run, size_t t) const;

 private:
  struct Terms {
    double ask_strike;  // A2 + K2 of a second contract, the least from here on (+inf: none)
    double bid;         // B2, the most
    double bid_strike;  // B2 - K2, the most
    double ask;         // A2, the least
  };
  // MayHoldFrom with the best terms `rest` of the rest of the run.
  bool HoldsWith(const LegRuns::Run& run, const Terms& rest) const;

  const LegRuns* runs_ = nullptr;
  std::vector<BoardSnapshot::Hot> priced_;  // per entry: reach_limits::PricedWithinLimit
  const double* strikes_ = nullptr;
  bool on_ = false;
  std::vector<Terms> best_;       // per pair
  std::vector<uint32_t> after_;  // per run: LegRuns::ChainDead of the runs that hold from no place
};
