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
// The prices come from PricedWithinLimit: a contract with a zero price has its bid at -inf and its
// ask at +inf, which leave the best terms as they are, and a first contract with one fails every
// test below (each side is -inf).
inline bool VerticalReach::HoldsWith(const LegRuns::Run& run, const Terms& rest) const {
  const BoardSnapshot::Hot& first = priced_[run.first];
  const double k1 = strikes_[run.first];
  constexpr double kLowerMargin = arbi_bounds::kPriceEpsilon + kMargin;
  const bool call = ((first.bid + k1) - rest.ask_strike > -kMargin) | (rest.bid - first.ask >= -kLowerMargin);
  const bool put = (rest.bid_strike - (first.ask - k1) > -kMargin) | (first.bid - rest.ask >= -kLowerMargin);
  const auto type = static_cast<OptionType>(run.kind);
  return (type == OptionType::kCall && call) || (type == OptionType::kPut && put);
}

void VerticalReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  strikes_ = snapshot.strikes();
  on_ = false;
  if (runs == nullptr) return;
  if (!reach_limits::PricedWithinLimit(snapshot, priced_)) return;
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  best_.resize(pairs.size());
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const BoardSnapshot::Hot* priced = priced_.data();
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kInf, -kInf, -kInf, kInf};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const uint32_t e = pairs[p].third;
      const BoardSnapshot::Hot& h = priced[e];
      const double ask_strike = h.ask + strikes_[e];
      const double bid_strike = h.bid - strikes_[e];
      best.ask_strike = ask_strike < best.ask_strike ? ask_strike : best.ask_strike;
      best.bid = h.bid > best.bid ? h.bid : best.bid;
      best.bid_strike = bid_strike > best.bid_strike ? bid_strike : best.bid_strike;
      best.ask = h.ask < best.ask ? h.ask : best.ask;
      best_[p] = best;
    }
  }
  on_ = true;
  // A run that cannot hold from its first place cannot hold from any later one: the best terms from
  // a later place are over fewer contracts, so no better, and rounding keeps the order of the sums,
  // which leaves every skip test above true. Such runs back to back are passed over as one.
  runs->ChainDead(after_, [this](const LegRuns::Run& run) { return !HoldsWith(run, best_[run.at]); });
}

bool VerticalReach::MayHoldFrom(const LegRuns::Run& run, size_t t) const { return HoldsWith(run, best_[run.at + t]); }

size_t VerticalReach::ResumeAt(size_t i, size_t& cursor) const {
  if (!on_) return i;
  return runs_->ResumeAt(i, cursor, after_,
                         [this](const LegRuns::Run& run, size_t t) { return !MayHoldFrom(run, t); });
}
