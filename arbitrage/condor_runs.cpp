#include "arbitrage/condor_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "arbitrage/board_layout.h"

namespace {

uint64_t KeyOf(uint32_t third, uint32_t fourth) { return static_cast<uint64_t>(third) << 32 | fourth; }

}  // namespace

CondorRuns::CondorRuns(const uint32_t* legs, size_t count) {
  constexpr uint32_t kNone = BoardLayout::kNone;
  // Where each pair first went into a sequence, and the end of that sequence.
  struct Place {
    uint32_t at;
    uint32_t end;
  };
  std::unordered_map<uint64_t, Place> placed;
  starts_.push_back(0);
  size_t i = 0;
  while (i < count) {
    const uint32_t* c = legs + 4 * i;
    if (c[0] == kNone || c[1] == kNone || c[2] == kNone || c[3] == kNone) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < count && legs[4 * j] == c[0] && legs[4 * j + 1] == c[1] && legs[4 * j + 2] != kNone &&
           legs[4 * j + 3] != kNone)
      ++j;
    const auto length = static_cast<uint32_t>(j - i);
    const auto found = placed.find(KeyOf(c[2], c[3]));
    if (found == placed.end()) {
      // A new sequence: this run's second verticals, in its order.
      const auto at = static_cast<uint32_t>(pairs_.size());
      for (size_t t = i; t < j; ++t) pairs_.push_back({legs[4 * t + 2], legs[4 * t + 3]});
      const auto end = static_cast<uint32_t>(pairs_.size());
      starts_.push_back(end);
      for (uint32_t p = at; p < end; ++p) placed.try_emplace(KeyOf(pairs_[p].third, pairs_[p].fourth), Place{p, end});
      runs_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), c[0], c[1], at});
    } else {
      // A range of that sequence, pair by pair, or no run at all.
      const Place place = found->second;
      bool range = place.end - place.at >= length;
      for (uint32_t t = 0; range && t < length; ++t) {
        const Pair& p = pairs_[place.at + t];
        range = p.third == legs[4 * (i + t) + 2] && p.fourth == legs[4 * (i + t) + 3];
      }
      if (range) runs_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), c[0], c[1], place.at});
    }
    i = j;
  }
}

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
void CondorReach::Prepare(const CondorRuns* runs, const BoardSnapshot& snapshot) {
  runs_ = runs;
  hot_ = snapshot.hot();
  strikes_ = snapshot.strikes();
  on_ = false;
  if (runs == nullptr) return;
  const size_t entries = snapshot.contract_count();
  for (size_t e = 0; e < entries; ++e) {
    // Written so that a NaN fails too.
    if (!(std::fabs(hot_[e].bid) < kMagnitudeLimit && std::fabs(hot_[e].ask) < kMagnitudeLimit &&
          std::fabs(strikes_[e]) < kMagnitudeLimit))
      return;
  }
  const std::vector<CondorRuns::Pair>& pairs = runs->pairs();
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

bool CondorReach::MayHoldFrom(const CondorRuns::Run& run, size_t t) const {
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
  const std::vector<CondorRuns::Run>& runs = runs_->runs();
  if (cursor < runs.size() && runs[cursor].end <= i) {
    // Far ahead (a walk's second half starts in the middle): search, else step.
    if (runs[cursor].end + 64 <= i) {
      cursor = static_cast<size_t>(
          std::upper_bound(runs.begin() + static_cast<std::ptrdiff_t>(cursor), runs.end(), i,
                           [](size_t place, const CondorRuns::Run& r) { return place < r.end; }) -
          runs.begin());
    } else {
      while (cursor < runs.size() && runs[cursor].end <= i) ++cursor;
    }
  }
  if (cursor >= runs.size() || runs[cursor].begin > i) return i;
  const CondorRuns::Run& run = runs[cursor];
  return MayHoldFrom(run, i - run.begin) ? i : run.end;
}
