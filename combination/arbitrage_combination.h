// The seven combination families and the record of one combination: references to registry
// contracts in leg order and the index it was built from. Its display names are computed from the
// contracts when needed (combination_names.h); the registry keeps none.
#pragma once

#include <array>
#include <cstdint>

#include "combination/option_contract.h"

enum class CombinationFamily : uint8_t {
  kVertical,   // "1" 垂直价差: contract 1, contract 2 (K1 < K2)
  kButterfly,  // "2" 蝶式价差: contract 1, contract 2 (body), contract 3 (K1 < K2 < K3)
  kCondor,     // "3" 飞鹰式价差: contracts 1 to 4 (K1 < K2 < K3 < K4)
  kDeviation,  // "5" 偏离价格: one contract
  kParity,     // "6" 平价关系: call, put
  kBox,        // "7" 箱式: call 1, put 1, call 2, put 2 (K1 < K2 within one underlying)
  kRolling,    // "8" 滚动: near call, near put, far call, far put
};

inline constexpr int kCombinationFamilyCount = 7;

// Strategy code character of a family ('1', '2', '3', '5', '6', '7', '8').
constexpr char StrategyCodeOf(CombinationFamily family) {
  switch (family) {
    case CombinationFamily::kVertical: return '1';
    case CombinationFamily::kButterfly: return '2';
    case CombinationFamily::kCondor: return '3';
    case CombinationFamily::kDeviation: return '5';
    case CombinationFamily::kParity: return '6';
    case CombinationFamily::kBox: return '7';
    case CombinationFamily::kRolling: return '8';
  }
  return '0';
}

// Number of contracts a combination of `family` refers to.
constexpr int ContractCountOf(CombinationFamily family) {
  switch (family) {
    case CombinationFamily::kDeviation: return 1;
    case CombinationFamily::kVertical:
    case CombinationFamily::kParity: return 2;
    case CombinationFamily::kButterfly: return 3;
    case CombinationFamily::kCondor:
    case CombinationFamily::kBox:
    case CombinationFamily::kRolling: return 4;
  }
  return 0;
}

// The index a vertical, butterfly, condor or deviation combination was built from, as the option
// type character of the board ('1' call, '2' put); kNone for parity, box and rolling.
enum class OptionType : char { kNone = 0, kCall = '1', kPut = '2' };

// One combination. The contracts belong to the registry (never null for the first
// ContractCountOf(family) entries, null after); every rebuild invalidates them.
struct ArbitrageCombination {
  std::array<const OptionContract*, 4> contracts{};
  CombinationFamily family = CombinationFamily::kDeviation;
  OptionType option_type = OptionType::kNone;

  int contract_count() const { return ContractCountOf(family); }
};
