// What one cycle's prices allow of every condor run: per sequence of second verticals the suffix
// maxima of their terms, so that a walk can tell from a run's first vertical alone that no condor
// from some place of the run on can hold either bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/leg_runs.h"
#include "arbitrage/reach_limits.h"

class CondorReach {
 public:
  // Prices and strikes this far from 0 at most keep the rounding argument valid.
  static constexpr double kMagnitudeLimit = reach_limits::kMagnitudeLimit;
  // Safety margin of the rearranged sums (see condor_reach.cpp).
  static constexpr double kMargin = reach_limits::kMargin;

  // Takes the maxima under the snapshot's prices. Off (nothing is ruled out) when `runs` is null or
  // any of the snapshot's prices or strikes is not a number below kMagnitudeLimit in size. Made on
  // one thread, then read by the walk's threads.
  void Prepare(const LegRuns* runs, const BoardSnapshot& snapshot);
  bool on() const { return on_; }
  // How many combinations of the list the walk passes over in dead runs (0 while off).
  size_t skipped() const { return skipped_; }

  // The place to go on from at combination `i` of the list: i itself when the condor there may
  // hold, else the end of its run (no condor from i to there can hold). One cursor per walking
  // thread, as LegRuns::RunAt takes it.
  size_t ResumeAt(size_t i, size_t& cursor) const;

  // False only when neither bound can hold for any condor of `run` from its place `t` on.
  bool MayHoldFrom(const LegRuns::Run& run, size_t t) const;

 private:
  struct Terms {
    double upper;  // B4 - A3 of a second vertical; -inf where a price is 0
    double lower;  // B3 - A4
  };
  // MayHoldFrom with the maxima `rest` of the rest of the run.
  bool HoldsWith(const LegRuns::Run& run, const Terms& rest) const;

  const LegRuns* runs_ = nullptr;
  std::vector<BoardSnapshot::Hot> priced_;  // per entry: reach_limits::PricedWithinLimit
  const double* strikes_ = nullptr;
  bool on_ = false;
  size_t skipped_ = 0;
  std::vector<Terms> best_;  // per pair: the maxima from it to its sequence's end
  std::vector<uint32_t> after_;  // per run: LegRuns::ChainDead of the runs that hold from no place
};
