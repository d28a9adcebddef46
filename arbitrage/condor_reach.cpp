#include "arbitrage/condor_reach.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Why skipping is safe. The visit tests, on nonzero prices b (bid) and a (ask) of legs 1 to 4,
//   upper: fl(K2 - K1) < fl(fl(fl(fl(B1 + B4) - A2) - A3) - eps)
//   lower: fl(A1 + A4) < fl(fl(B2 + B3) - eps)
// where fl is double rounding. Here the same sums are taken in another order: u = fl(B1 - A2) with
// U = max over the rest of the run of fl(B4 - A3), and x = fl(B2 - A1) with W = max of fl(B3 - A4).
// With every price and strike below L = 1e6 in size, every partial sum is below 4L + 1, so each
// rounding is off by at most (4L + 1) * 2^-53 < 4.5e-10; the upper test and the skip test below
// round at most nine times together, the lower ones at most seven: under 4.1e-9 in all, far below
// kMargin = 1e-7. So with d = fl(K2 - K1):
//   d >= fl(fl(u + U) + kMargin)  implies  d >= B1 + B4 - A2 - A3 + kMargin - 4.1e-9 for every
//   condor of the rest, which is more than the upper test's right side: it fails;
//   fl(x + W) <= -kMargin  implies  B2 + B3 - A1 - A4 <= -kMargin + 4.1e-9 < eps - 4.1e-9 for every
//   condor of the rest: the lower test fails.
// A pair with a zero price is never visited (its terms are -inf), nor is a run whose first vertical
// has one. Prices or strikes that are not numbers or not below L switch the skipping off.
void CondorReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  hot_ = snapshot.hot();
  strikes_ = snapshot.strikes();
  on_ = false;
  if (runs == nullptr) return;
  if (!reach_limits::PricesWithinLimit(snapshot)) return;
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  best_.resize(pairs.size());
  constexpr double kNever = -std::numeric_limits<double>::infinity();
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kNever, kNever};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const BoardSnapshot::Hot& c = hot_[pairs[p].third];
      const BoardSnapshot::Hot& d = hot_[pairs[p].fourth];
      if (c.bid != 0.0 && c.ask != 0.0 && d.bid != 0.0 && d.ask != 0.0) {
        best.upper = std::max(best.upper, d.bid - c.ask);
        best.lower = std::max(best.lower, c.bid - d.ask);
      }
      best_[p] = best;
    }
  }
  on_ = true;
}

bool CondorReach::MayHoldFrom(const LegRuns::Run& run, size_t t) const {
  const BoardSnapshot::Hot& a = hot_[run.first];
  const BoardSnapshot::Hot& b = hot_[run.second];
  if (a.bid == 0.0 || a.ask == 0.0 || b.bid == 0.0 || b.ask == 0.0) return false;
  const Terms& rest = best_[run.at + t];
  const double d = strikes_[run.second] - strikes_[run.first];
  const double u = a.bid - b.ask;
  const double x = b.bid - a.ask;
  return d < (u + rest.upper) + kMargin || (x + rest.lower) > -kMargin;
}

size_t CondorReach::ResumeAt(size_t i, size_t& cursor) const {
  if (!on_) return i;
  return runs_->ResumeAt(i, cursor, [this](const LegRuns::Run& run, size_t t) { return !MayHoldFrom(run, t); });
}
