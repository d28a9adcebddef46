// What one cycle's prices allow of every box run: per sequence of second parity pairs the best of
// their terms from each place on, so that a walk can tell from a run's first pair alone that no box
// from some place of the run on has a yield the lane would keep.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/leg_runs.h"
#include "arbitrage/opportunity_store.h"

class BoxReach {
 public:
  // Takes the best terms under the snapshot's prices, with no floor. Off (nothing is ruled out) when
  // `runs` is null or a term is not a finite number. Made on one thread, then read by the walk's
  // threads.
  void Prepare(const LegRuns* runs, const BoardSnapshot& snapshot);
  bool on() const { return on_; }

  // From now on every box whose yield is below `floor` may be skipped (the walk drops them):
  // back-to-back runs whose best yields are all below it are passed over as one. After Prepare,
  // before the walk.
  void SetFloor(double floor);

  // The place to go on from at combination `i` of the list: i itself when the box there may be
  // kept by `lane`, else the end of its run, or of the stretch of runs back to back from it (no box
  // from i to there has a yield that `lane`, which only grows stricter, would keep, nor one of the
  // floor or more). One cursor per walking thread, as LegRuns::RunAt takes it.
  size_t ResumeAt(size_t i, size_t& cursor, const OpportunityStore::Lane* lane) const;

  // The highest yield, plus the margin, that a box of `run` from its place `t` on can have in
  // either direction (-inf when none can be built).
  double BestFrom(const LegRuns::Run& run, size_t t) const;

  // Calls `visit(run)` for the `count` runs of the highest BestFrom(run, 0), highest first (ties in
  // list order), leaving out those where it is -inf, until `visit` answers false. Uses scratch of
  // its own: one call at a time.
  template <class VisitRun>
  void BestFirst(size_t count, VisitRun&& visit);

 private:
  struct Terms {
    double forward;  // C2 ask M - P2 bid M + K2 M of a second pair, the least from here on (+inf: none)
    double reverse;  // C2 bid M - P2 ask M + K2 M, the most from here on (-inf: none)
  };
  struct First {
    double forward;  // C1 bid M - P1 ask M + K1 M of a run's first pair (-inf: a price is 0)
    double reverse;  // C1 ask M - P1 bid M + K1 M (+inf: a price is 0)
  };
  struct Leg {
    double bid, ask;  // both 0 when the entry has no quote or a side is 0
    double strike;
    double multiplier;
    bool quoted;
  };
  double BestOf(const First& first, const Terms& rest) const {
    return std::max(first.forward - rest.forward, rest.reverse - first.reverse) + margin_;
  }
  const LegRuns* runs_ = nullptr;
  bool on_ = false;
  double margin_ = 0.0;
  double floor_ = -std::numeric_limits<double>::infinity();
  std::vector<Leg> legs_;      // per entry
  std::vector<Terms> best_;    // per pair
  std::vector<First> first_;   // per run
  std::vector<double> whole_;  // per run: BestFrom(run, 0)
  std::vector<uint32_t> after_;  // per run, with a floor: LegRuns::ChainDead of the runs wholly below it
  std::vector<double> values_;    // BestFirst's scratch
  std::vector<uint32_t> picked_;  // BestFirst's scratch
};

template <class VisitRun>
void BoxReach::BestFirst(size_t count, VisitRun&& visit) {
  if (!on_) return;
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  // The count-th highest best, then the runs above it and as many at it as make up the count, in
  // list order, sorted.
  values_.assign(whole_.begin(), whole_.end());
  count = std::min(count, values_.size());
  if (count == 0) return;
  std::nth_element(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count - 1), values_.end(),
                   std::greater<double>());
  const double at = values_[count - 1];
  size_t above = 0;
  for (double v : whole_) above += v > at ? 1 : 0;
  picked_.clear();
  size_t ties = count - above;
  for (size_t r = 0; r < whole_.size(); ++r) {
    const double v = whole_[r];
    if (v == kNone) continue;
    if (v > at || (v == at && ties > 0)) {
      if (v == at) --ties;
      picked_.push_back(static_cast<uint32_t>(r));
    }
  }
  std::sort(picked_.begin(), picked_.end(), [this](uint32_t a, uint32_t b) {
    return whole_[a] != whole_[b] ? whole_[a] > whole_[b] : a < b;
  });
  const std::vector<LegRuns::Run>& list = runs_->runs();
  for (uint32_t r : picked_) {
    if (!visit(list[r])) return;
  }
}
