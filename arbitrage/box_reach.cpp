#include "arbitrage/box_reach.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Why skipping is safe. The visit keeps a box only when the lane may keep its yield, and its yields
// are, with M the legs' multipliers,
//   forward: fl(fl(C1b M1 - P1a M2 + K1 M1) - fl(C2a M3 - P2b M4 + K2 M3))
//   reverse: fl(fl(C2b M3 - P2a M4 + K2 M3) - fl(C1a M1 - P1b M2 + K1 M1))
// Here the inner sums are taken with the same expressions, each over one pair, and the outer
// difference with the least (forward) or most (reverse) second-pair sum of the rest of the run.
// Rounding is monotone, so that difference is at least every box's own, were both evaluated alike.
// However the compiler evaluates the inner sums (fused or not), with P the largest product in them
// each inner sum is within 3 * 3P * 2^-53 of its exact value and the difference within a further
// 6P * 2^-53: under 1e-14 P between the visit's yield and ours. The margin, 1e-12 (P + 1), covers
// it many times over. A lane that is full turns away every yield below its worst kept low yield, and
// that only rises while it walks: a rest of a run whose best yield plus margin is below it in both
// directions builds nothing. A pair with a zero price is never visited (its terms are +-inf).
void BoxReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  on_ = false;
  if (runs == nullptr) return;
  const BoardSnapshot::Entry* entries = snapshot.entries();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  bool finite = true;
  auto quoted = [&](const BoardSnapshot::Entry& e) { return e.quoted && e.bid != 0.0 && e.ask != 0.0; };
  auto note = [&](const BoardSnapshot::Entry& e) {
    const double m = std::fabs(static_cast<double>(e.multiplier_unit));
    for (double v : {std::fabs(e.bid) * m, std::fabs(e.ask) * m, std::fabs(e.exercise_price) * m}) {
      finite = finite && v < 1e300;  // a NaN fails too
      largest = std::max(largest, v);
    }
  };
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  best_.resize(pairs.size());
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kInf, -kInf};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const BoardSnapshot::Entry& c = entries[pairs[p].third];
      const BoardSnapshot::Entry& q = entries[pairs[p].fourth];
      if (quoted(c) && quoted(q)) {
        const double mc = c.multiplier_unit, mp = q.multiplier_unit, k = c.exercise_price;
        best.forward = std::min(best.forward, c.ask * mc - q.bid * mp + k * mc);
        best.reverse = std::max(best.reverse, c.bid * mc - q.ask * mp + k * mc);
        note(c);
        note(q);
      }
      best_[p] = best;
    }
  }
  const std::vector<LegRuns::Run>& list = runs->runs();
  first_.resize(list.size());
  for (size_t r = 0; r < list.size(); ++r) {
    const BoardSnapshot::Entry& c = entries[list[r].first];
    const BoardSnapshot::Entry& q = entries[list[r].second];
    if (!quoted(c) || !quoted(q)) {
      first_[r] = First{-kInf, kInf};
      continue;
    }
    const double mc = c.multiplier_unit, mp = q.multiplier_unit, k = c.exercise_price;
    first_[r] = First{c.bid * mc - q.ask * mp + k * mc, c.ask * mc - q.bid * mp + k * mc};
    note(c);
    note(q);
  }
  if (!finite) return;
  margin_ = 1e-12 * (largest + 1.0);
  on_ = true;
}

double BoxReach::BestFrom(const LegRuns::Run& run, size_t t) const {
  const First& first = first_[static_cast<size_t>(&run - runs_->runs().data())];
  const Terms& rest = best_[run.at + t];
  return std::max(first.forward - rest.forward, rest.reverse - first.reverse) + margin_;
}

size_t BoxReach::ResumeAt(size_t i, size_t& cursor, const OpportunityStore::Lane* lane, double floor) const {
  if (!on_ || (lane == nullptr && !(floor > -std::numeric_limits<double>::infinity()))) return i;
  return runs_->ResumeAt(i, cursor, [&](const LegRuns::Run& run, size_t t) {
    const double best = BestFrom(run, t);
    return best < floor || (lane != nullptr && lane->TurnsAwayBelow(best));
  });
}
