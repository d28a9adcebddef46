/*
 * Numbers the contracts of a registry generation and turns the legs of its combination lists into
 * those numbers, so that scans can index arrays instead of looking contracts up. Of collects the
 * contracts from both indexes, builds the layout, numbers the seven lists and caches the result by
 * registry address and generation. The per-list lookups then match a list by identity, not
 * content. The contract-to-combinations index and the runs are derived from the stored legs on
 * first request, behind a once flag, because the layout is shared between threads.
 */
#include "arbitrage/board_layout.h"

#include <algorithm>
#include <map>

#include "arbitrage/leg_runs.h"
#include "combination/arbitrage_combi_info.h"
#include "port/mutex.h"

BoardLayout::BoardLayout(const std::vector<const OptionContract*>& contracts) {
  // Doubles until at least twice the contract count: 40 contracts need 80 slots and get 128. The
  // free slots matter, since probing for an absent contract stops only at an empty one, and the
  // power of two lets mask_ replace a modulo.
  size_t size = 64;
  while (size < contracts.size() * 2) size *= 2;
  table_.assign(size, Slot{});
  mask_ = size - 1;
  std::map<std::pair<char, std::string>, uint32_t> underlyings;
  for (const OptionContract* c : contracts) {
    if (c == nullptr) continue;
    size_t slot = HashOf(c) & mask_;
    while (table_[slot].contract != nullptr && table_[slot].contract != c) slot = (slot + 1) & mask_;
    if (table_[slot].contract == c) continue;  // a repeat keeps its first place
    const auto entry = static_cast<uint32_t>(contracts_.size());
    table_[slot] = Slot{c, entry};
    contracts_.push_back(c);
    texts_.push_back(Texts{c->stock_code, c->market_no, c->vc_target_type, c->target_report_code});
    // The quote library reads a market by its first character.
    const char market = c->market_no.empty() ? '\0' : c->market_no[0];
    // Contracts whose markets share a first character and whose code is equal share one
    // underlying, which keeps the market text of the first of them.
    auto [it, inserted] =
        underlyings.try_emplace({market, c->target_report_code}, static_cast<uint32_t>(underlyings_.size()));
    if (inserted) underlyings_.emplace_back(c->market_no, c->target_report_code);
    underlying_of_.push_back(it->second);
  }
}

std::vector<uint32_t> BoardLayout::NumberLegs(const CombinationList& list) const {
  // Combination i owns places 4*i to 4*i+3; with two legs, combination 1 fills 4 and 5 and leaves
  // 6 and 7 at kNone.
  std::vector<uint32_t> legs(list.size() * 4, kNone);
  for (size_t i = 0; i < list.size(); ++i) {
    const ArbitrageCombination& c = list[i];
    const int count = c.contract_count();
    bool known = true;
    for (int k = 0; k < count; ++k) {
      legs[4 * i + k] = Find(c.contracts[k]);
      known = known && legs[4 * i + k] != kNone;
    }
    // A combination with a contract the layout does not hold is skipped: all its legs say so.
    if (!known) std::fill(legs.begin() + 4 * i, legs.begin() + 4 * i + 4, kNone);
  }
  return legs;
}

const uint32_t* BoardLayout::LegsOf(const CombinationList& list) const {
  for (const NumberedList& n : lists_) {
    if (n.list == &list && n.data == list.data() && n.size == list.size()) {
      static const uint32_t kNoLegs[4] = {kNone, kNone, kNone, kNone};
      // data() of an empty vector may be null, which callers would take for a list the layout was
      // not made over.
      return n.legs.empty() ? kNoLegs : n.legs.data();  // an empty list has legs too: none
    }
  }
  return nullptr;
}

const std::vector<std::vector<uint32_t>>* BoardLayout::CombinationsOf(const CombinationList& list) const {
  for (const NumberedList& n : lists_) {
    if (n.list != &list || n.data != list.data() || n.size != list.size()) continue;
    std::call_once(n.indexed, [&] {
      n.combinations_of.assign(contracts_.size(), {});
      for (uint32_t i = 0; i < n.size; ++i) {
        for (int k = 0; k < 4; ++k) {
          const uint32_t e = n.legs[4 * static_cast<size_t>(i) + k];
          // A contract standing in two legs of a combination gets that combination's number twice.
          if (e != kNone && e < n.combinations_of.size()) n.combinations_of[e].push_back(i);
        }
      }
    });
    return &n.combinations_of;
  }
  return nullptr;
}

const LegRuns* BoardLayout::RunsOf(const CombinationList& list) const {
  for (const NumberedList& n : lists_) {
    if (n.list != &list || n.data != list.data() || n.size != list.size()) continue;
    std::call_once(n.runs_found, [&] { n.leg_runs = LegRuns::Of(list, n.legs.data()); });
    return n.leg_runs.get();
  }
  return nullptr;
}

namespace {

struct Cached {
  const CArbitrageCombiInfo* registry = nullptr;
  uint64_t generation = 0;
  std::shared_ptr<const BoardLayout> layout;
};

// A few registries at most (the process's, and tests' own); the oldest entry makes room.
port::Mutex g_cache_mutex;
Cached g_cache[4] ARBI_GUARDED_BY(g_cache_mutex);
size_t g_next ARBI_GUARDED_BY(g_cache_mutex) = 0;

}  // namespace

std::shared_ptr<const BoardLayout> BoardLayout::Of(const CArbitrageCombiInfo& registry) {
  const uint64_t generation = registry.generation();
  // Generation 0 is a registry never built (empty): nothing worth keeping.
  const bool keep = generation != 0;
  // Held through the build as well, so that threads asking for the same new generation wait and
  // share one layout instead of each building it.
  port::MutexLock lock(g_cache_mutex);
  for (const Cached& c : g_cache) {
    if (keep && c.registry == &registry && c.generation == generation) return c.layout;
  }
  std::vector<const OptionContract*> contracts;
  for (const ContractIndex* index : {&registry.call_index(), &registry.put_index()}) {
    for (const auto& [key, months] : *index) {
      for (const auto& [month, strikes] : months) {
        for (const auto& [strike, contract] : strikes) contracts.push_back(&contract);
      }
    }
  }
  auto layout = std::make_shared<BoardLayout>(contracts);
  for (int f = 0; f < kCombinationFamilyCount; ++f) {
    const CombinationList& list = registry.list(static_cast<CombinationFamily>(f));
    NumberedList& n = layout->lists_[f];
    n.list = &list;
    n.data = list.data();
    n.size = list.size();
    n.legs = layout->NumberLegs(list);
  }
  if (!keep) return layout;
  for (Cached& c : g_cache) {
    if (c.registry == &registry) c = Cached{};  // an older generation of it is never asked again
  }
  // Slots are filled in turn. A replaced layout lives on while a holder still has its shared_ptr.
  g_cache[g_next] = Cached{&registry, generation, layout};
  g_next = (g_next + 1) % 4;
  return layout;
}
