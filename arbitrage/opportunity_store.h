// OpportunityStore: the opportunities of one ArbitrageMonitor request, keyed by low yield, high yield,
// open amount and plan name, walked best first for the reply. Inserts may come from any scanner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

  // Appends under the store lock. Any thread. An opportunity with a NaN yield is dropped.
  void Insert(Key key, ArbitrageOpportunity&& opportunity);

  // Inserts of one thread gathered and appended a few dozen at a time under one taking of the store
  // lock, in their order. Everything inserted is in the store once Flush returns or the batch ends.
  class Batch {
   public:
    explicit Batch(OpportunityStore& store) : store_(store) {}
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void Insert(Key key, ArbitrageOpportunity&& opportunity);
    void Flush();

   private:
    static constexpr size_t kSize = 64;
    OpportunityStore& store_;
    std::vector<std::pair<Key, ArbitrageOpportunity>> pending_;
  };

  // One entry of the walk: the first opportunity inserted under its four keys.
  struct Head {
    const Key* key;
    ArbitrageOpportunity* opportunity;
  };
  // The heads in walk order: low yield descending, high yield descending, open amount descending,
  // plan name ascending (byte order); of each strategy only its first `per_strategy` heads (the rest
  // could never be packed). Call only when no scanner inserts any more.
  std::vector<Head> WalkOrder(int64_t per_strategy = INT64_MAX);

  size_t size();

 private:
  struct Entry {
    Entry(Key&& k, uint64_t s, const ArbitrageOpportunity& o) : key(std::move(k)), sequence(s), opportunity(o) {}
    Key key;
    uint64_t sequence;
    ArbitrageOpportunity opportunity;
  };
  // Entries in insertion order, in chunks that never move once allocated.
  static constexpr size_t kChunk = 32;  // small enough to stay clear of mmap-sized blocks
  Entry& At(size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  void AppendLocked(Key&& key, const ArbitrageOpportunity& opportunity);
  // Each chunk is reserved to kChunk entries and never grows past it, so entries never move.

  std::mutex mutex_;
  std::vector<std::vector<Entry>> chunks_;  // guarded by mutex_
  size_t count_ = 0;                              // guarded by mutex_
};
