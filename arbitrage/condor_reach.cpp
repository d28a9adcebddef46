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
// The prices come from PricedWithinLimit: a run with a zero price in its first vertical has u and
// x at -inf, and so fails both tests, as does a pair with one in U and W.
inline bool CondorReach::HoldsWith(const LegRuns::Run& run, const Terms& rest) const {
  const BoardSnapshot::Hot& a = priced_[run.first];
  const BoardSnapshot::Hot& b = priced_[run.second];
  const double d = strikes_[run.second] - strikes_[run.first];
  const double u = a.bid - b.ask;
  const double x = b.bid - a.ask;
  return (d < (u + rest.upper) + kMargin) | ((x + rest.lower) > -kMargin);
}

void CondorReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  strikes_ = snapshot.strikes();
  on_ = false;
  skipped_ = 0;
  if (runs == nullptr) return;
  if (!reach_limits::PricedWithinLimit(snapshot, priced_)) return;
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  best_.resize(pairs.size());
  constexpr double kNever = -std::numeric_limits<double>::infinity();
  const BoardSnapshot::Hot* priced = priced_.data();
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kNever, kNever};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const BoardSnapshot::Hot& c = priced[pairs[p].third];
      const BoardSnapshot::Hot& d = priced[pairs[p].fourth];
      const double upper = d.bid - c.ask;
      const double lower = c.bid - d.ask;
      best.upper = upper > best.upper ? upper : best.upper;
      best.lower = lower > best.lower ? lower : best.lower;
      best_[p] = best;
    }
  }
  on_ = true;
  // A run that cannot hold from its first place cannot hold from any later one: the maxima from a
  // later place are over fewer pairs, so no greater, and rounding keeps the order of the sums,
  // which leaves both skip tests above true. Such runs back to back are passed over as one.
  size_t skipped = 0;
  runs->ChainDead(after_, [&](const LegRuns::Run& run) {
    const bool dead = !HoldsWith(run, best_[run.at]);
    skipped += dead ? run.end - run.begin : 0;
    return dead;
  });
  skipped_ = skipped;
}

bool CondorReach::MayHoldFrom(const LegRuns::Run& run, size_t t) const { return HoldsWith(run, best_[run.at + t]); }

size_t CondorReach::ResumeAt(size_t i, size_t& cursor) const {
  if (!on_) return i;
  return runs_->ResumeAt(i, cursor, after_,
                         [this](const LegRuns::Run& run, size_t t) { return !MayHoldFrom(run, t); });
}
