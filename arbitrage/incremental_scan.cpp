#include "arbitrage/incremental_scan.h"

#include <algorithm>
#include <utility>

namespace {

// The walk order of the reply: low yield descending, high yield descending, open amount descending,
// plan name ascending.
int CompareKeys(const OpportunityStore::Key& a, const OpportunityStore::Key& b) {
  if (a.low_yield != b.low_yield) return a.low_yield > b.low_yield ? -1 : 1;
  if (a.high_yield != b.high_yield) return a.high_yield > b.high_yield ? -1 : 1;
  if (a.open_amount != b.open_amount) return a.open_amount > b.open_amount ? -1 : 1;
  int c = a.plan_name.compare(b.plan_name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

void IncrementalScan::Reset() {
  for (Strategy& s : strategies_) s = Strategy{};
}

int64_t IncrementalScan::KeptPlaces(int show_amount) {
  // Enough spare places that a few cycles of departures leave show_amount, few enough that the
  // lanes of a whole walk still cut most opportunities before they are built.
  return show_amount <= 0 ? 0 : 2 * static_cast<int64_t>(show_amount);
}

const OpportunityStore::Key* IncrementalScan::Cutoff(int index) const {
  const Strategy& s = strategies_[index];
  return s.cut ? &s.cutoff : nullptr;
}

bool IncrementalScan::ScanFresh(const BoardSnapshot& snapshot, double share) {
  const std::vector<uint8_t>& changed = snapshot.changed();
  size_t count = 0;
  for (uint8_t c : changed) count += c != 0 ? 1 : 0;
  if (static_cast<double>(count) <= share * static_cast<double>(changed.size())) return false;
  // The kept sets are not brought up to these quotes: they start again from whole walks.
  Reset();
  ++counts_.fresh;
  return true;
}

IncrementalScan::Walk IncrementalScan::Plan(int index, const std::vector<ArbitrageCombination>& list,
                                            const BoardSnapshot& snapshot, int show_amount, double whole_share) {
  Strategy& s = strategies_[index];
  if (!s.valid) {
    ++counts_.whole;
    return Walk::kWhole;
  }
  if (s.index == nullptr || s.layout != snapshot.layout()) {
    s.layout = snapshot.layout();
    s.index = s.layout != nullptr ? s.layout->CombinationsOf(list) : nullptr;
    if (s.index == nullptr) {
      s.own_index.assign(snapshot.contract_count(), {});
      // Before the walks start: no walk numbers this list at the same time.
      const uint32_t* legs = snapshot.LegsOf(index, list);
      for (uint32_t i = 0; i < list.size(); ++i) {
        for (int k = 0; k < 4; ++k) {
          const uint32_t e = legs[4 * i + k];
          if (e != BoardLayout::kNone) s.own_index[e].push_back(i);
        }
      }
      s.index = &s.own_index;
    } else {
      std::vector<std::vector<uint32_t>>().swap(s.own_index);
    }
  }
  const double most = whole_share * static_cast<double>(list.size());
  const std::vector<uint8_t>& changed = snapshot.changed();
  const std::vector<std::vector<uint32_t>>& combinations_of = *s.index;
  // A combination has at most four contracts: when a quarter of the uses of the changed contracts
  // is already more than the share, the whole walk is chosen without marking anything.
  size_t uses = 0;
  for (size_t e = 0; e < changed.size() && e < combinations_of.size(); ++e) {
    if (changed[e]) uses += combinations_of[e].size();
  }
  if (static_cast<double>(uses) / 4 > most) {
    ++counts_.whole;
    ++counts_.whole_for_share;
    return Walk::kWholeLean;
  }
  // Only the bytes the last plan set are cleared: a few combinations of a long list, most cycles.
  if (s.affected.size() != list.size()) {
    s.affected.assign(list.size(), 0);
  } else {
    for (uint32_t i : s.marked) s.affected[i] = 0;
  }
  s.marked.clear();
  // Marking stops as soon as the whole walk is chosen: the filter is not used then.
  for (size_t e = 0; e < changed.size() && e < combinations_of.size(); ++e) {
    if (!changed[e]) continue;
    for (uint32_t i : combinations_of[e]) {
      if (s.affected[i] != 0) continue;
      s.affected[i] = 1;
      s.marked.push_back(i);
    }
    if (static_cast<double>(s.marked.size()) > most) {
      ++counts_.whole;
      ++counts_.whole_for_share;
      return Walk::kWholeLean;
    }
  }
  const size_t count = s.marked.size();
  counts_.affected_combinations += count;
  counts_.listed_combinations += list.size();
  if (count == 0) {
    ++counts_.skipped;
    return Walk::kSkip;
  }
  // The places that survive the drop of what the affected combinations held.
  int64_t places = 0;
  const Held* last = nullptr;
  for (const Held& held : s.kept) {
    if (s.affected[held.combination]) {
      if (held.key.shadows) {
        ++counts_.whole;
        ++counts_.whole_for_hidden;
        return Walk::kWhole;
      }
      continue;
    }
    if (last == nullptr || CompareKeys(last->key, held.key) != 0) ++places;
    last = &held;
  }
  if (s.cut && places < show_amount) {
    ++counts_.whole;
    ++counts_.whole_for_shortage;
    return Walk::kWhole;
  }
  ++counts_.affected;
  return Walk::kAffected;
}

void IncrementalScan::Apply(int index, std::vector<std::pair<OpportunityStore::Key, ArbitrageOpportunity>>&& found,
                            bool whole, int64_t limit) {
  Strategy& s = strategies_[index];
  if (whole) {
    s.kept.clear();
    s.cut = false;
  } else {
    std::erase_if(s.kept, [&](const Held& held) { return s.affected[held.combination] != 0; });
  }
  const size_t old_size = s.kept.size();
  uint32_t rank = 0;
  uint32_t last_combination = UINT32_MAX;
  for (auto& [key, opportunity] : found) {
    // In insertion order: the opportunities of one combination come together, its sides in order.
    rank = opportunity.combination == last_combination ? rank + 1 : 0;
    last_combination = opportunity.combination;
    s.kept.push_back(Held{std::move(key), opportunity, opportunity.combination, rank});
  }
  auto before = [](const Held& a, const Held& b) {
    const int c = CompareKeys(a.key, b.key);
    if (c != 0) return c < 0;
    if (a.combination != b.combination) return a.combination < b.combination;
    return a.rank < b.rank;
  };
  std::sort(s.kept.begin() + static_cast<std::ptrdiff_t>(old_size), s.kept.end(), before);
  std::inplace_merge(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(old_size), s.kept.end(), before);
  // Nothing after the cutoff: what was left out there is unknown (the lanes already keep nothing after it).
  if (s.cut) {
    std::erase_if(s.kept, [&](const Held& held) { return CompareKeys(held.key, s.cutoff) > 0; });
  }
  // Back to the best `limit` places: the last one kept becomes the cutoff (never a later one than before).
  int64_t places = 0;
  for (size_t i = 0; i < s.kept.size(); ++i) {
    if (i > 0 && CompareKeys(s.kept[i - 1].key, s.kept[i].key) == 0) continue;
    if (places == limit) {
      s.kept.erase(s.kept.begin() + static_cast<std::ptrdiff_t>(i), s.kept.end());
      break;
    }
    ++places;
  }
  if (places == limit && !s.kept.empty()) {
    if (!s.cut || CompareKeys(s.kept.back().key, s.cutoff) < 0) s.cutoff = s.kept.back().key;
    s.cut = true;
  } else if (places == limit) {
    // Nothing is kept at all (show_amount 0): nothing is ever shown either.
    s.cut = false;
  }
  s.valid = true;
}

void IncrementalScan::Fill(OpportunityStore& store, int show_amount, const bool marked[kStrategyCount]) const {
  if (show_amount <= 0) return;
  for (int index = 0; index < kStrategyCount; ++index) {
    if (!marked[index]) continue;
    const Strategy& s = strategies_[index];
    int places = 0;
    const Held* last = nullptr;
    for (const Held& held : s.kept) {
      // Of equal places only the first stands; the others are never packed.
      if (last != nullptr && CompareKeys(last->key, held.key) == 0) continue;
      if (places == show_amount) break;
      OpportunityStore::Key key = held.key;
      key.shadows = false;
      store.Insert(std::move(key), ArbitrageOpportunity(held.opportunity));
      last = &held;
      ++places;
    }
  }
}
