// IncrementalScan: what a monitor object that serves one request again and again keeps between its
// scans, so that after a quote change only the combinations that use a changed contract are priced
// again. For each strategy it keeps a bounded set of the best places (a few times show_amount), the
// cutoff below which it may have left places out, and a contract -> combinations index that tells
// which combinations to price again. The reply it gives is the one a full scan over the same quotes
// gives, byte for byte: of each distinct place the opportunity of the lowest combination (and the
// first of its sides) stands, as in a full scan.
//
// Why the kept set is enough. After each scan of a strategy the set holds every place that holds
// (on the quotes of that scan) and comes no later than the cutoff, each with the opportunity that
// stands there; an equal opportunity behind it may be missing, and then the one kept is marked
// (`shadows`). A scan of the affected combinations drops what they held and adds what they hold now,
// up to the cutoff (their lanes start from it): the unaffected combinations' places are unchanged,
// so the set again holds every place up to the cutoff. When it then has at least show_amount places,
// the first show_amount of them are the first show_amount of the whole board. So a strategy is
// walked whole instead when its set could fall short (fewer than show_amount places would survive
// the drop), when a marked opportunity is dropped (what stood behind it is unknown), or when so many
// combinations are affected that the whole walk costs no more. Cutting the set back to its best
// places only lowers the cutoff, which keeps all of this true. A cycle in which many contracts
// changed is a fresh monitor's scan and forgets the sets: what it gives is a full scan by definition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "arbitrage/board_snapshot.h"
#include "arbitrage/opportunity.h"
#include "arbitrage/opportunity_store.h"
#include "combination/arbitrage_combination.h"

class IncrementalScan {
 public:
  // What a strategy's next walk is.
  // kWholeLean: the whole list for the share affected, keeping show_amount places as a fresh
  // monitor does (the next plan most likely walks the whole list again; a lower bound cuts more).
  enum class Walk { kSkip, kAffected, kWhole, kWholeLean };

  // How the walks of the strategies went (what tests and benchmarks look at).
  struct Counts {
    uint64_t skipped = 0;   // nothing of the strategy changed: no walk
    uint64_t affected = 0;  // only the affected combinations walked
    uint64_t whole = 0;     // the whole list walked (first scan, or one of the reasons above)
    uint64_t whole_for_share = 0;     // of `whole`: because many combinations were affected
    uint64_t whole_for_shortage = 0;  // of `whole`: the set could fall short
    uint64_t whole_for_hidden = 0;    // of `whole`: a marked opportunity was affected
    uint64_t fresh = 0;  // cycles scanned as a fresh monitor scans (many contracts changed)
    // Of the plans that counted the affected combinations to the end: those combinations, and the
    // lists' lengths (their ratio is the share a walk of the affected ones visits).
    uint64_t affected_combinations = 0;
    uint64_t listed_combinations = 0;
  };

  // Of a list, the share of affected combinations above which the whole list is walked: where the
  // walk of the affected ones stops being the cheaper one (bench/arbitrage_bench,
  // BM_KeptCycleAfterMoved/condor_* and vertical_*: about 0.45 for both lists, counting the whole
  // walks the kept places then need anyway).
  static constexpr double kWholeWalkShare = 0.45;

  // Of the snapshot's contracts, the share changed above which a cycle is a fresh monitor's scan:
  // its walks skip whole runs and keep show_amount places, where the kept path plans, visits the
  // affected combinations one by one and merges (bench/arbitrage_bench, BM_KeptCycleAfterMoved/kept
  // against /fresh).
  static constexpr double kFreshScanShare = 0.01;

  IncrementalScan() = default;
  IncrementalScan(const IncrementalScan&) = delete;
  IncrementalScan& operator=(const IncrementalScan&) = delete;

  // Forgets everything (a new snapshot, other prices or fees): the next walk of each strategy is whole.
  void Reset();

  // The places kept per strategy for a reply of `show_amount` places.
  static int64_t KeptPlaces(int show_amount);

  // True when more than `share` of the snapshot's contracts changed in its last Refresh: then the
  // cycle is scanned as a fresh monitor scans, and everything kept is forgotten (the next walk of
  // each strategy is whole).
  bool ScanFresh(const BoardSnapshot& snapshot, double share);

  // Decides strategy `index`'s next walk over `list` after the last Refresh of `snapshot`; for
  // kAffected, affected(index) is the walk's filter and Cutoff(index) its lanes' cutoff. Builds the
  // contract index of the list on first use. `whole_share`: see kWholeWalkShare.
  Walk Plan(int index, const std::vector<ArbitrageCombination>& list, const BoardSnapshot& snapshot, int show_amount,
            double whole_share = kWholeWalkShare);
  // The filter of the last Plan of strategy `index` (one byte per combination).
  const std::vector<uint8_t>& affected(int index) const { return strategies_[index].affected; }
  // The cutoff for a walk of the affected combinations of strategy `index`; null when the set is
  // complete (nothing was ever left out).
  const OpportunityStore::Key* Cutoff(int index) const;

  // The places a walk keeps (its store's bound).
  static int64_t PlacesOf(Walk walk, int show_amount) {
    return walk == Walk::kWholeLean ? std::max(0, show_amount) : KeptPlaces(show_amount);
  }

  // Takes the results of a walk of strategy `index` (the drained store of that walk, bounded at
  // `places`: every opportunity tagged with its combination, in the order they were inserted) and
  // keeps at most `places` places. `whole`: the walk visited the whole list, so everything held
  // before is dropped; else only what the affected combinations held.
  void Apply(int index, std::vector<std::pair<OpportunityStore::Key, ArbitrageOpportunity>>&& found, bool whole,
             int64_t places);

  // Inserts into `store`, in reply order, the first `show_amount` distinct places of each strategy
  // in `marked`.
  void Fill(OpportunityStore& store, int show_amount, const bool marked[kStrategyCount]) const;

  // Opportunities kept of strategy `index`.
  size_t held(int index) const { return strategies_[index].kept.size(); }
  const Counts& counts() const { return counts_; }

 private:
  struct Held {
    OpportunityStore::Key key;
    ArbitrageOpportunity opportunity;
    uint32_t combination;
    uint32_t rank;  // its order among the opportunities of its combination
  };
  struct Strategy {
    bool valid = false;
    std::vector<Held> kept;  // in reply order
    bool cut = false;        // places after `cutoff` may have been left out
    OpportunityStore::Key cutoff;
    // Contract index: for each snapshot entry, the combinations of the list that use it; the
    // layout's own (shared by every monitor over it, kept alive by `layout`) when it numbered the
    // list, else made here.
    const std::vector<std::vector<uint32_t>>* index = nullptr;
    std::shared_ptr<const BoardLayout> layout;
    std::vector<std::vector<uint32_t>> own_index;
    std::vector<uint8_t> affected;
    std::vector<uint32_t> marked;  // the combinations whose byte in `affected` is set
  };

  Strategy strategies_[kStrategyCount];
  Counts counts_;
};
