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

bool IncrementalScan::Order::operator()(const Held* a, const Held* b) const {
  const int c = CompareKeys(a->key, b->key);
  if (c != 0) return c < 0;
  if (a->combination != b->combination) return a->combination < b->combination;
  return a->rank < b->rank;
}

void IncrementalScan::Reset() {
  for (Strategy& s : strategies_) s = Strategy{};
}

const std::vector<uint8_t>& IncrementalScan::Affected(int index, const std::vector<ArbitrageCombination>& list,
                                                      const BoardSnapshot& snapshot) {
  Strategy& s = strategies_[index];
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
  s.affected.assign(list.size(), 0);
  const std::vector<uint8_t>& changed = snapshot.changed();
  const std::vector<std::vector<uint32_t>>& combinations_of = *s.index;
  for (size_t e = 0; e < changed.size() && e < combinations_of.size(); ++e) {
    if (!changed[e]) continue;
    for (uint32_t i : combinations_of[e]) s.affected[i] = 1;
  }
  return s.affected;
}

void IncrementalScan::Drop(Strategy& s, uint32_t combination) {
  auto it = s.by_combination.find(combination);
  if (it == s.by_combination.end()) return;
  for (const auto& held : it->second) s.order.erase(held.get());
  s.by_combination.erase(it);
}

void IncrementalScan::Apply(int index, std::vector<std::pair<OpportunityStore::Key, ArbitrageOpportunity>>&& found,
                            bool full, const std::vector<uint8_t>* affected) {
  Strategy& s = strategies_[index];
  if (full) {
    s.order.clear();
    s.by_combination.clear();
  } else if (affected != nullptr) {
    for (uint32_t i = 0; i < affected->size(); ++i) {
      if ((*affected)[i]) Drop(s, i);
    }
  }
  for (auto& [key, opportunity] : found) {
    const uint32_t combination = opportunity.combination;
    auto held = std::make_unique<Held>();
    held->key = std::move(key);
    held->opportunity = opportunity;
    held->combination = combination;
    std::vector<std::unique_ptr<Held>>& of = s.by_combination[combination];
    held->rank = static_cast<uint32_t>(of.size());
    s.order.insert(held.get());
    of.push_back(std::move(held));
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
    for (const Held* held : s.order) {
      // Of equal places only the first stands; the others are never packed.
      if (last != nullptr && CompareKeys(last->key, held->key) == 0) continue;
      if (places == show_amount) break;
      store.Insert(held->key, ArbitrageOpportunity(held->opportunity));
      last = held;
      ++places;
    }
  }
}
