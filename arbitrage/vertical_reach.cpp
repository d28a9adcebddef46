#include "arbitrage/vertical_reach.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "arbitrage/arbitrage_bounds.h"

// Why skipping is safe. On nonzero prices b (bid), a (ask) and strikes K of contracts 1 and 2 the
// visit builds a call vertical only when
//   upper: fl(K2 - K1) < fl(fl(B1 - A2) - eps)     or   lower: B2 >= fl(A1 - eps)
// and a put vertical only when
//   upper: fl(K2 - K1) < fl(fl(B2 - A1) - eps)     or   lower: B1 >= fl(A2 - eps).
// Here the terms of contract 2 are gathered over the rest of the run: the least A2 + K2 and A2, the
// most B2 and B2 - K2, and compared with the first contract's in another order. With every price
// and strike below L = 1e6 in size, each rounding is off by at most (2L + 1) * 2^-53 < 2.3e-10 and
// a test and its skip test round at most six times together: under 1.4e-9, against kMargin = 1e-7.
//   call upper skipped when fl(fl(B1 + K1) - min(A2 + K2)) <= -kMargin: every rest has
//     B1 + K1 - A2 - K2 <= -kMargin + 1.4e-9 < eps - 1.4e-9, so the upper test fails;
//   call lower skipped when fl(max B2 - A1) < -(eps + kMargin): every B2 < A1 - eps - kMargin + 1.4e-9;
//   put upper skipped when fl(max(B2 - K2) - fl(A1 - K1)) <= -kMargin, as the call upper;
//   put lower skipped when fl(B1 - min A2) < -(eps + kMargin), as the call lower.
// A contract with a zero price is never visited (its terms are +-inf), nor is a run whose first
// contract has one. Prices or strikes that are not numbers or not below L switch the skipping off.
void VerticalReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  hot_ = snapshot.hot();
  strikes_ = snapshot.strikes();
  on_ = false;
  if (runs == nullptr) return;
  if (!reach_limits::PricesWithinLimit(snapshot)) return;
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  best_.resize(pairs.size());
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kInf, -kInf, -kInf, kInf};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const uint32_t e = pairs[p].third;
      const BoardSnapshot::Hot& h = hot_[e];
      if (h.bid != 0.0 && h.ask != 0.0) {
        best.ask_strike = std::min(best.ask_strike, h.ask + strikes_[e]);
        best.bid = std::max(best.bid, h.bid);
        best.bid_strike = std::max(best.bid_strike, h.bid - strikes_[e]);
        best.ask = std::min(best.ask, h.ask);
      }
      best_[p] = best;
    }
  }
  on_ = true;
}

bool VerticalReach::MayHoldFrom(const LegRuns::Run& run, size_t t) const {
  const BoardSnapshot::Hot& first = hot_[run.first];
  if (first.bid == 0.0 || first.ask == 0.0) return false;
  const Terms& rest = best_[run.at + t];
  const double k1 = strikes_[run.first];
  constexpr double kLowerMargin = arbi_bounds::kPriceEpsilon + kMargin;
  switch (static_cast<OptionType>(run.kind)) {
    case OptionType::kCall:
      return (first.bid + k1) - rest.ask_strike > -kMargin || rest.bid - first.ask >= -kLowerMargin;
    case OptionType::kPut:
      return rest.bid_strike - (first.ask - k1) > -kMargin || first.bid - rest.ask >= -kLowerMargin;
    default:
      return false;
  }
}

size_t VerticalReach::ResumeAt(size_t i, size_t& cursor) const {
  if (!on_) return i;
  return runs_->ResumeAt(i, cursor, [this](const LegRuns::Run& run, size_t t) { return !MayHoldFrom(run, t); });
}
