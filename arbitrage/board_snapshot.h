// BoardSnapshot: every contract's quote (and its underlying stock's) read once per ArbitrageMonitor
// cycle into filled price ladders that all scanners share, with each contract's deposit interest at
// the request's rate. Built on the request thread before the scanners start, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "arbitrage/price_ladder.h"
#include "combination/option_contract.h"
#include "runtime/quote_source.h"

class BoardSnapshot {
 public:
  // What the scanners know of one contract; ladders are null when the quote is missing.
  struct Entry {
    const OptionContract* contract = nullptr;
    const PriceLadder* ladder = nullptr;        // the option's own quote
    const PriceLadder* stock_ladder = nullptr;  // target_report_code on the option's market
    double deposit_interest = 0.0;              // of one sold contract
  };

  BoardSnapshot() = default;
  BoardSnapshot(const BoardSnapshot&) = delete;
  BoardSnapshot& operator=(const BoardSnapshot&) = delete;

  // Registers a contract before Load; repeats are harmless.
  void AddContract(const OptionContract* contract);

  // Reads every registered contract's and underlying's quote once through `source` and computes the
  // deposit interest factor from `riskfree_rate`. Call once, after the AddContract calls.
  void Load(QuoteSource& source, double riskfree_rate);

  // The entry of a registered contract, or null when it was never registered.
  const Entry* Find(const OptionContract* contract) const {
    if (mask_ == 0) return nullptr;
    for (size_t slot = HashOf(contract) & mask_;; slot = (slot + 1) & mask_) {
      const Entry& e = table_[slot];
      if (e.contract == contract) return &e;
      if (e.contract == nullptr) return nullptr;
    }
  }

  size_t contract_count() const { return count_; }

 private:
  static size_t HashOf(const OptionContract* p) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 16);
  }
  void Grow();

  std::vector<Entry> table_;  // open addressing, power-of-two size
  size_t mask_ = 0;
  size_t count_ = 0;
  std::vector<PriceLadder> ladders_;  // owned; entries point into it after Load
};
