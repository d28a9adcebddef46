// What one cycle's prices allow of every box run: per sequence of second parity pairs the best of
// their terms from each place on, so that a walk can tell from a run's first pair alone that no box
// from some place of the run on has a yield the lane would keep.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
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
  // only grows stricter, would keep, nor one of `floor` or more). One cursor per walking thread, as
  // LegRuns::RunAt takes it.
  size_t ResumeAt(size_t i, size_t& cursor, const OpportunityStore::Lane* lane,
                  double floor = -std::numeric_limits<double>::infinity()) const;

  // Calls `visit(run)` for the runs in the order of BestFrom(run, 0), highest first (ties in list
  // order), skipping those where it is -inf, until `visit` answers false. Uses scratch of its own:
  // one call at a time.
  template <class VisitRun>
  void BestFirst(VisitRun&& visit);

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
  std::vector<std::pair<double, uint32_t>> order_;  // BestFirst's heap: (-best, run)
};

template <class VisitRun>
void BoxReach::BestFirst(VisitRun&& visit) {
  if (!on_) return;
  const std::vector<LegRuns::Run>& list = runs_->runs();
  order_.clear();
  for (size_t r = 0; r < list.size(); ++r) {
    const double best = BestFrom(list[r], 0);
    if (best != -std::numeric_limits<double>::infinity()) order_.emplace_back(-best, static_cast<uint32_t>(r));
  }
  // A heap: only the first few runs are usually taken.
  auto after = [](const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) { return a > b; };
  std::make_heap(order_.begin(), order_.end(), after);
  while (!order_.empty()) {
    std::pop_heap(order_.begin(), order_.end(), after);
    const uint32_t r = order_.back().second;
    order_.pop_back();
    if (!visit(list[r])) return;
  }
}
