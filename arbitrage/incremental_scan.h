// IncrementalScan: what a monitor object that serves one request again and again keeps between its
// scans, so that after a quote change only the combinations that use a changed contract are priced
// again. For each strategy it holds every opportunity that held at the last scan, by combination,
// in reply order; a contract -> combinations index tells which to price again. The reply it gives
// is the one a full scan over the same quotes gives, byte for byte: of each distinct place the
// opportunity of the lowest combination (and the first of its sides) stands, as in a full scan.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/opportunity.h"
#include "arbitrage/opportunity_store.h"
#include "combination/arbitrage_combination.h"

class IncrementalScan {
 public:
  IncrementalScan() = default;
  IncrementalScan(const IncrementalScan&) = delete;
  IncrementalScan& operator=(const IncrementalScan&) = delete;

  // Forgets everything (a new snapshot, other prices or fees): the next scan of each strategy is full.
  void Reset();

  // Whether strategy `index` (0..6) holds the results of a complete scan over the snapshot.
  bool Valid(int index) const { return strategies_[index].valid; }

  // The combinations of `list` that use a contract the last Refresh of `snapshot` changed, as one
  // byte per combination (the walk's filter). Builds the contract index of the list on first use.
  const std::vector<uint8_t>& Affected(int index, const std::vector<ArbitrageCombination>& list,
                                       const BoardSnapshot& snapshot);

  // Takes the results of a walk of strategy `index` (everything an unbounded store got from it, in
  // its order, every opportunity tagged with its combination). `full`: the walk visited the whole
  // list, so everything held before is dropped; else only what the combinations in `affected` held.
  void Apply(int index, std::vector<std::pair<OpportunityStore::Key, ArbitrageOpportunity>>&& found, bool full,
             const std::vector<uint8_t>* affected);
  // The filter of the last Affected call of strategy `index`.
  const std::vector<uint8_t>& affected(int index) const { return strategies_[index].affected; }

  // Marks strategy `index` as not complete (a walk that was stopped).
  void Invalidate(int index) { strategies_[index].valid = false; }

  // Inserts into `store`, in reply order, the first `show_amount` distinct places of each strategy
  // in `marked`.
  void Fill(OpportunityStore& store, int show_amount, const bool marked[kStrategyCount]) const;

  size_t held(int index) const { return strategies_[index].order.size(); }

 private:
  struct Held {
    OpportunityStore::Key key;
    ArbitrageOpportunity opportunity;
    uint32_t combination;
    uint32_t rank;  // its order among the opportunities of its combination
  };
  struct Order {
    bool operator()(const Held* a, const Held* b) const;
  };
  struct Strategy {
    bool valid = false;
    std::unordered_map<uint32_t, std::vector<std::unique_ptr<Held>>> by_combination;
    std::set<const Held*, Order> order;
    // Contract index: for each snapshot entry, the combinations of the list that use it; the
    // layout's own (shared by every monitor over it, kept alive by `layout`) when it numbered the
    // list, else made here.
    const std::vector<std::vector<uint32_t>>* index = nullptr;
    std::shared_ptr<const BoardLayout> layout;
    std::vector<std::vector<uint32_t>> own_index;
    std::vector<uint8_t> affected;
  };
  void Drop(Strategy& s, uint32_t combination);

  Strategy strategies_[kStrategyCount];
};
