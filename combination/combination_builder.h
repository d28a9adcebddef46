// Enumerates the seven combination families from the freshly loaded call and put indexes (their
// names are computed on demand, combination_names.h). A pure function of the indexes: no library,
// no log.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "combination/arbitrage_combination.h"
#include "combination/option_contract.h"

struct CombinationLists {
  // Every list holds only combinations whose option legs share one contract multiplier.
  std::vector<ArbitrageCombination> vertical;
  std::vector<ArbitrageCombination> butterfly;
  std::vector<ArbitrageCombination> condor;
  std::vector<ArbitrageCombination> deviation;
  std::vector<ArbitrageCombination> parity;
  std::vector<ArbitrageCombination> box;
  std::vector<ArbitrageCombination> rolling;
  // Candidates each family left out because their option legs have different contract multipliers
  // (an adjusted contract beside standard ones), by family in CombinationFamily order.
  std::array<int64_t, kCombinationFamilyCount> mixed_multipliers{};

  void clear();
};

// Appends every combination of the two indexes to `lists` (normally empty), in list order: calls
// before puts, then underlying key, month and exercise prices. The combinations point into
// `calls` and `puts`, which must outlive them unchanged.
void BuildCombinations(const ContractIndex& calls, const ContractIndex& puts, CombinationLists& lists);

// Exercise price in whole ticks of 0.0001, the unit in which strike gaps are compared; saturated at
// +-1e18 ticks (NaN gives 0).
long long PriceTicks(double exercise_price);
