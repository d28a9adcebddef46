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
// (here: of any quoted entry's price or strike and its multiplier, no less) each inner sum is within
// 3 * 3P * 2^-53 of its exact value and the difference within a further 6P * 2^-53: under 1e-14 P
// between the visit's yield and ours. The margin, 1e-12 (P + 1), covers it many times over. A lane
// that is full turns away every yield below its worst kept low yield, and that only rises while it
// walks: a rest of a run whose best yield plus margin is below it in both directions builds nothing;
// so does one below the floor the walk drops every box under. A pair with a zero price is never
// visited (its terms are +-inf).
void BoxReach::Prepare(const LegRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  on_ = false;
  floor_ = -std::numeric_limits<double>::infinity();
  if (runs == nullptr) return;
  // What the terms read of every entry, in one pass over the snapshot's packed prices, strikes and
  // multipliers (the same values as the entries', which the visit reads: an entry's packed prices
  // are its bid and ask when it has a quote, else both 0), and the largest product of a price or
  // strike and the multiplier among them: the margin is taken for all entries, more than those of
  // the runs need.
  const BoardSnapshot::Hot* hot = snapshot.hot();
  const double* strikes = snapshot.strikes();
  const int* multipliers = snapshot.multipliers();
  const size_t count = snapshot.contract_count();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kHuge = 1e300;
  double largest = 0.0;
  bool finite = true;
  legs_.resize(count);
  // Without branches on the prices: which entries have quotes follows no pattern.
  for (size_t i = 0; i < count; ++i) {
    const double bid = hot[i].bid, ask = hot[i].ask, strike = strikes[i];
    const bool quoted = (bid != 0.0) & (ask != 0.0);
    const double m = multipliers[i];
    legs_[i] = Leg{bid, ask, strike, m, quoted};
    const double fb = std::fabs(bid), fa = std::fabs(ask), fk = std::fabs(strike);
    const double v = std::max(std::max(fb, fa), fk) * std::fabs(m);
    finite &= (!quoted) | ((fb < kHuge) & (fa < kHuge) & (fk < kHuge) & (v < kHuge));  // a NaN fails too
    largest = std::max(largest, quoted ? v : 0.0);
  }
  if (!finite) return;
  const Leg* legs = legs_.data();
  const std::vector<LegRuns::Pair>& pairs = runs->pairs();
  const std::vector<uint32_t>& starts = runs->starts();
  // One pair's inner sum of a yield: the call's and put's prices with their multipliers, and the strike.
  auto term = [](const Leg& c, const Leg& q, double call, double put) {
    return call * c.multiplier - put * q.multiplier + c.strike * c.multiplier;
  };
  best_.resize(pairs.size());
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    Terms best{kInf, -kInf};
    for (size_t p = starts[s + 1]; p-- > starts[s];) {
      const Leg& c = legs[pairs[p].third];
      const Leg& q = legs[pairs[p].fourth];
      const bool both = c.quoted & q.quoted;
      const double forward = term(c, q, c.ask, q.bid);
      const double reverse = term(c, q, c.bid, q.ask);
      best.forward = std::min(best.forward, both ? forward : kInf);
      best.reverse = std::max(best.reverse, both ? reverse : -kInf);
      best_[p] = best;
    }
  }
  const std::vector<LegRuns::Run>& list = runs->runs();
  first_.resize(list.size());
  for (size_t r = 0; r < list.size(); ++r) {
    const Leg& c = legs[list[r].first];
    const Leg& q = legs[list[r].second];
    const bool both = c.quoted & q.quoted;
    const double forward = term(c, q, c.bid, q.ask);
    const double reverse = term(c, q, c.ask, q.bid);
    first_[r] = First{both ? forward : -kInf, both ? reverse : kInf};
  }
  margin_ = 1e-12 * (largest + 1.0);
  whole_.resize(list.size());
  for (size_t r = 0; r < list.size(); ++r) whole_[r] = BestOf(first_[r], best_[list[r].at]);
  on_ = true;
}

void BoxReach::SetFloor(double floor) {
  floor_ = floor;
  if (!on_) return;
  // From a later place of a run its best is over fewer second pairs, so no higher (rounding keeps
  // the order): a run whose best from its first place is below the floor is so from every place.
  runs_->ChainDead(after_, [&](const LegRuns::Run& run) {
    return whole_[static_cast<size_t>(&run - runs_->runs().data())] < floor_;
  });
}

double BoxReach::BestFrom(const LegRuns::Run& run, size_t t) const {
  const First& first = first_[static_cast<size_t>(&run - runs_->runs().data())];
  return BestOf(first, best_[run.at + t]);
}

size_t BoxReach::ResumeAt(size_t i, size_t& cursor, const OpportunityStore::Lane* lane) const {
  if (!on_) return i;
  auto skip_rest = [&](const LegRuns::Run& run, size_t t) {
    const double best = BestFrom(run, t);
    return best < floor_ || (lane != nullptr && lane->TurnsAwayBelow(best));
  };
  if (floor_ > -std::numeric_limits<double>::infinity()) return runs_->ResumeAt(i, cursor, after_, skip_rest);
  if (lane == nullptr) return i;
  return runs_->ResumeAt(i, cursor, skip_rest);
}
