// What one cycle's prices allow of every box run: per sequence of second parity pairs the best of
// their terms from each place on, so that a walk can tell from a run's first pair alone that no box
// from some place of the run on has a yield the lane would keep.
#pragma once

#include <cstddef>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/leg_runs.h"
#include "arbitrage/opportunity_store.h"

class BoxReach {
 public:
  // Takes the best terms under the snapshot's prices. Off (nothing is ruled out) when `runs` is null
  // or a term is not a finite number. Made on one thread, then read by the walk's threads.
  void Prepare(const LegRuns* runs, const BoardSnapshot& snapshot);
  bool on() const { return on_; }

  // The place to go on from at combination `i` of the list: i itself when the box there may be
  // kept by `lane`, else the end of its run (no box from i to there has a yield that `lane`, which
  // only grows stricter, would keep). One cursor per walking thread, as LegRuns::RunAt takes it.
  size_t ResumeAt(size_t i, size_t& cursor, const OpportunityStore::Lane* lane) const;

  // The highest yield, plus the margin, that a box of `run` from its place `t` on can have in
  // either direction (-inf when none can be built).
  double BestFrom(const LegRuns::Run& run, size_t t) const;

 private:
  struct Terms {
    double forward;  // C2 ask M - P2 bid M + K2 M of a second pair, the least from here on (+inf: none)
    double reverse;  // C2 bid M - P2 ask M + K2 M, the most from here on (-inf: none)
  };
  struct First {
    double forward;  // C1 bid M - P1 ask M + K1 M of a run's first pair (-inf: a price is 0)
    double reverse;  // C1 ask M - P1 bid M + K1 M (+inf: a price is 0)
  };
  const LegRuns* runs_ = nullptr;
  bool on_ = false;
  double margin_ = 0.0;
  std::vector<Terms> best_;   // per pair
  std::vector<First> first_;  // per run
};
