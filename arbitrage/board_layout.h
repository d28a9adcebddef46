// BoardLayout: what one generation of the registry fixes for every ArbitrageMonitor scan over it:
// the contracts in entry order (the snapshot's entries), where each contract's entry is, the
// underlying each entry reads, copies of the texts a leg shows, and every combination list's legs
// as entry numbers. Built once per registry generation and shared, read-only, by every monitor
// and every cycle over that generation, so that no cycle looks a contract up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "combination/arbitrage_combination.h"
#include "combination/option_contract.h"

class CArbitrageCombiInfo;
class LegRuns;
using CombinationList = std::vector<ArbitrageCombination>;

class BoardLayout {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The texts of one contract that legs and quote reads use, owned by the layout.
  struct Texts {
    std::string stock_code;
    std::string market_no;
    std::string fee_class;  // vc_target_type
    std::string target_report_code;
  };

  // A layout over `contracts` (repeats and nulls dropped, first place kept), in that order, with
  // no combination list of its own.
  explicit BoardLayout(const std::vector<const OptionContract*>& contracts);
  BoardLayout(const BoardLayout&) = delete;
  BoardLayout& operator=(const BoardLayout&) = delete;

  // The layout of `registry` as it is now: its call index then its put index, in index order, and
  // its seven lists. The caller holds the registry's read lock. Made once per registry and
  // generation, then shared (any thread).
  static std::shared_ptr<const BoardLayout> Of(const CArbitrageCombiInfo& registry);

  size_t size() const { return contracts_.size(); }
  const OptionContract* contract(uint32_t entry) const { return contracts_[entry]; }
  const Texts& texts(uint32_t entry) const { return texts_[entry]; }

  // The entry number of `contract`, or kNone when it is not in the layout.
  uint32_t Find(const OptionContract* contract) const {
    if (mask_ == 0 || contract == nullptr) return kNone;
    for (size_t slot = HashOf(contract) & mask_;; slot = (slot + 1) & mask_) {
      const Slot& s = table_[slot];
      if (s.contract == contract) return s.entry;
      if (s.contract == nullptr) return kNone;
    }
  }

  // Underlyings: one per market character and code of the entries' target_report_code. The
  // underlying of entry i is underlying_of(i); its market text and code are underlying(u).
  uint32_t underlying_of(uint32_t entry) const { return underlying_of_[entry]; }
  size_t underlying_count() const { return underlyings_.size(); }
  const std::pair<std::string, std::string>& underlying(uint32_t u) const { return underlyings_[u]; }

  // Four entry numbers per combination of `list` (kNone past its legs; all four kNone when one of
  // its contracts is not in the layout), when the layout was made over that very list; else null.
  // A layout of a registry is good for the generation it was made for only (a rebuild may leave a
  // list at the same place with other records): its holders drop it when the generation moves.
  const uint32_t* LegsOf(const CombinationList& list) const;

  // For each entry, the combinations of `list` that have it among their legs (in list order), when
  // the layout was made over that very list; else null. Made on first use (any thread, once) and
  // then shared by every monitor over the layout: it depends on nothing but the legs.
  const std::vector<std::vector<uint32_t>>* CombinationsOf(const CombinationList& list) const;

  // The runs of `list` (LegRuns::Of) when the layout was made over that very list;
  // else null. Made on first use (any thread, once) and then shared, like CombinationsOf.
  const LegRuns* RunsOf(const CombinationList& list) const;

  // Computes the legs of any list over this layout, four per combination, as LegsOf gives them.
  std::vector<uint32_t> NumberLegs(const CombinationList& list) const;

 private:
  static size_t HashOf(const OptionContract* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 16);
  }
  struct Slot {
    const OptionContract* contract = nullptr;
    uint32_t entry = kNone;
  };
  // What a list looked like when its legs were numbered: the same list object with the same
  // records (under one registry generation nothing moves).
  struct NumberedList {
    const CombinationList* list = nullptr;
    const ArbitrageCombination* data = nullptr;
    size_t size = 0;
    std::vector<uint32_t> legs;
    mutable std::once_flag indexed;
    mutable std::vector<std::vector<uint32_t>> combinations_of;  // set once, under `indexed`
    mutable std::once_flag runs_found;
    mutable std::shared_ptr<const LegRuns> leg_runs;  // set once, under `runs_found`
  };

  std::vector<const OptionContract*> contracts_;
  std::vector<Texts> texts_;
  std::vector<Slot> table_;  // open addressing, power-of-two size, at most half full
  size_t mask_ = 0;
  std::vector<uint32_t> underlying_of_;
  std::vector<std::pair<std::string, std::string>> underlyings_;  // market text, underlying code
  std::array<NumberedList, kCombinationFamilyCount> lists_;
};
