#include "arbitrage/leg_runs.h"

#include <algorithm>
#include <unordered_map>

#include "arbitrage/board_layout.h"

namespace {

uint64_t KeyOf(uint32_t third, uint32_t fourth) { return static_cast<uint64_t>(third) << 32 | fourth; }

}  // namespace

std::shared_ptr<const LegRuns> LegRuns::Of(const CombinationList& list, const uint32_t* legs) {
  if (list.empty() || list[0].contract_count() != 2) return std::make_shared<const LegRuns>(legs, list.size());
  // Two legs: each stands for both places of its pair; a run keeps one option type.
  constexpr uint32_t kNone = BoardLayout::kNone;
  std::vector<uint32_t> pairs(4 * list.size(), kNone);
  std::vector<uint8_t> kinds(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    kinds[i] = static_cast<uint8_t>(list[i].option_type);
    if (list[i].contract_count() != 2 || legs[4 * i] == kNone || legs[4 * i + 1] == kNone) continue;
    pairs[4 * i] = pairs[4 * i + 1] = legs[4 * i];
    pairs[4 * i + 2] = pairs[4 * i + 3] = legs[4 * i + 1];
  }
  return std::make_shared<const LegRuns>(pairs.data(), list.size(), kinds.data());
}

LegRuns::LegRuns(const uint32_t* legs, size_t count, const uint8_t* kinds) {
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
           legs[4 * j + 3] != kNone && (kinds == nullptr || kinds[j] == kinds[i]))
      ++j;
    const uint8_t kind = kinds == nullptr ? 0 : kinds[i];
    const auto length = static_cast<uint32_t>(j - i);
    const auto found = placed.find(KeyOf(c[2], c[3]));
    if (found == placed.end()) {
      // A new sequence: this run's second pairs, in its order.
      const auto at = static_cast<uint32_t>(pairs_.size());
      for (size_t t = i; t < j; ++t) pairs_.push_back({legs[4 * t + 2], legs[4 * t + 3]});
      const auto end = static_cast<uint32_t>(pairs_.size());
      starts_.push_back(end);
      for (uint32_t p = at; p < end; ++p) placed.try_emplace(KeyOf(pairs_[p].third, pairs_[p].fourth), Place{p, end});
      runs_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), c[0], c[1], at, kind});
    } else {
      // A range of that sequence, pair by pair, or no run at all.
      const Place place = found->second;
      bool range = place.end - place.at >= length;
      for (uint32_t t = 0; range && t < length; ++t) {
        const Pair& p = pairs_[place.at + t];
        range = p.third == legs[4 * (i + t) + 2] && p.fourth == legs[4 * (i + t) + 3];
      }
      if (range) runs_.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), c[0], c[1], place.at, kind});
    }
    i = j;
  }
}

size_t LegRuns::RunAt(size_t i, size_t& cursor) const {
  if (cursor < runs_.size() && runs_[cursor].end <= i) {
    // Far ahead (a walk's second half starts in the middle): search, else step.
    if (runs_[cursor].end + 64 <= i) {
      cursor = static_cast<size_t>(
          std::upper_bound(runs_.begin() + static_cast<std::ptrdiff_t>(cursor), runs_.end(), i,
                           [](size_t place, const Run& r) { return place < r.end; }) -
          runs_.begin());
    } else {
      while (cursor < runs_.size() && runs_[cursor].end <= i) ++cursor;
    }
  }
  if (cursor >= runs_.size() || runs_[cursor].begin > i) return runs_.size();
  return cursor;
}
