// OpportunityStore: the opportunities of one ArbitrageMonitor request, keyed by low yield, high yield,
// open amount and plan name, walked best first for the reply. Inserts may come from any scanner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arbitrage/opportunity.h"

class OpportunityStore {
 public:
  // The store keys of one opportunity (yields before deposit interest and fee).
  struct Key {
    double low_yield = 0.0;
    double high_yield = 0.0;
    int open_amount = 0;
    std::string plan_name;
  };

  OpportunityStore() = default;
  OpportunityStore(const OpportunityStore&) = delete;
  OpportunityStore& operator=(const OpportunityStore&) = delete;

  // Appends under the store lock. Any thread.
  void Insert(Key key, std::unique_ptr<ArbitrageOpportunity> opportunity);

  // One entry of the walk: the first opportunity inserted under its four keys.
  struct Head {
    const Key* key;
    ArbitrageOpportunity* opportunity;
  };
  // The heads in walk order: low yield descending, high yield descending, open amount descending,
  // plan name ascending (byte order). Call only when no scanner inserts any more.
  std::vector<Head> WalkOrder();

  size_t size();

 private:
  struct Entry {
    Key key;
    uint64_t sequence;
    std::unique_ptr<ArbitrageOpportunity> opportunity;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
};
