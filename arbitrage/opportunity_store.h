// OpportunityStore: the opportunities of one ArbitrageMonitor request, keyed by low yield, high yield,
// open amount and plan name, walked best first for the reply. Inserts may come from any scanner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "arbitrage/opportunity.h"
#include "port/mutex.h"

class OpportunityStore {
 public:
  // The store keys of one opportunity (yields before deposit interest and fee).
  struct Key {
    double low_yield = 0.0;
    double high_yield = 0.0;
    int open_amount = 0;
    std::string plan_name;
    // Set by a bounded lane on a place it kept when it dropped an equal one inserted after it (not
    // a key: never compared).
    bool shadows = false;
  };

  // `per_strategy`: what a lane keeps of its strategy, the best that many distinct places (the rest
  // could never be packed). Direct inserts are kept whatever the bound.
  explicit OpportunityStore(int64_t per_strategy = INT64_MAX) : per_strategy_(per_strategy) {}
  OpportunityStore(const OpportunityStore&) = delete;
  OpportunityStore& operator=(const OpportunityStore&) = delete;

  // With a bound: the lanes made after this keep nothing that comes after `last` in the walk order
  // (as if `last` were already their worst place). Call before the walks.
  void SetCutoff(const Key& last) { cutoff_ = std::make_unique<Key>(last); }
  // Whether a cutoff is set.
  bool has_cutoff() const { return cutoff_ != nullptr; }

  // What every lane of this store keeps: at most this many distinct places (INT64_MAX: all it is
  // given).
  int64_t per_strategy() const { return per_strategy_; }

  // Appends under the store lock. Any thread. An opportunity with a NaN yield is dropped.
  void Insert(Key key, ArbitrageOpportunity&& opportunity);

  // The inserts of one walk over part `part` of one strategy's list, on one thread. Without a bound
  // they reach the store a few dozen at a time under one taking of the store lock, in their order.
  // With one, the lane keeps only the best `per_strategy` distinct places seen so far, each with the
  // first opportunity inserted there, and hands them over when it ends. Of equal places in two parts
  // of one strategy, the lower part's comes first. Everything kept is in the store once Flush
  // returns or the lane ends.
  class Lane {
   public:
    Lane(OpportunityStore& store, int part);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // False when no opportunity of these yields could take one of the places the lane keeps.
    bool MayKeep(double low, double high) const {
      return !full_ || low > worst_low_ || (low == worst_low_ && high >= worst_high_);
    }
    // The same, knowing the open amount too: of the four keys only the plan name is left unknown.
    bool MayKeep(double low, double high, int open_amount) const {
      return !full_ || low > worst_low_ ||
             (low == worst_low_ && (high > worst_high_ || (high == worst_high_ && open_amount >= worst_open_)));
    }
    // True when the lane turns away every opportunity whose low yield is below `low` (MayKeep is
    // false for it), now and until it ends: while it is full its worst kept place only rises.
    bool TurnsAwayBelow(double low) const { return full_ && low < worst_low_; }
    void Insert(Key key, ArbitrageOpportunity&& opportunity);
    void Flush();

   private:
    struct Kept {
      Kept(Key&& k, uint64_t s, const ArbitrageOpportunity& o) : key(std::move(k)), sequence(s), opportunity(o) {}
      Key key;
      uint64_t sequence;
      ArbitrageOpportunity opportunity;
      mutable bool shadows = false;  // an equal place inserted after it was dropped
    };
    struct Before {
      bool operator()(const Kept& a, const Kept& b) const;
    };
    static constexpr size_t kBatch = 64;
    // Bounds up to this keep their places in slots_ (never moved while kept, reused when a place is
    // dropped) ordered by order_; larger ones in kept_.
    static constexpr int64_t kFewPlaces = 256;
    void InsertAmongFew(Key&& key, uint64_t sequence, const ArbitrageOpportunity& opportunity);
    void KeepWorst(const Key& worst);
    OpportunityStore& store_;
    const uint64_t part_base_;
    const int64_t limit_;
    const Key* const cutoff_;  // the store's, or null
    uint64_t inserted_ = 0;
    std::vector<Kept> pending_;   // unbounded: in insertion order
    std::set<Kept, Before> kept_;  // bounded: the best distinct places so far, best first
    std::vector<Kept> slots_;      // bounded by at most kFewPlaces: the places kept, in no order
    std::vector<uint32_t> order_;  // their slots, best first
    bool full_ = false;            // kept_ holds `limit_` places (worst_*: the last one's), or a cutoff is set
                                   // (worst_*: the cutoff's until then)
    double worst_low_ = 0.0;
    double worst_high_ = 0.0;
    int worst_open_ = 0;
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

  // Takes every entry out, in insertion order of each part (as WalkOrder breaks ties), and empties
  // the store. Call only when no scanner inserts any more.
  std::vector<std::pair<Key, ArbitrageOpportunity>> Drain();

 private:
  struct Entry {
    Entry(Key&& k, uint64_t s, const ArbitrageOpportunity& o) : key(std::move(k)), sequence(s), opportunity(o) {}
    Key key;
    uint64_t sequence;
    ArbitrageOpportunity opportunity;
  };
  // Entries in insertion order, in chunks that never move once allocated.
  static constexpr size_t kChunk = 32;  // small enough to stay clear of mmap-sized blocks
  Entry& At(size_t i) ARBI_REQUIRES(mutex_) { return chunks_[i / kChunk][i % kChunk]; }
  void AppendLocked(Key&& key, uint64_t sequence, const ArbitrageOpportunity& opportunity) ARBI_REQUIRES(mutex_);
  // Each chunk is reserved to kChunk entries and never grows past it, so entries never move.

  const int64_t per_strategy_;
  std::unique_ptr<const Key> cutoff_;  // set before the walks, read-only during them
  port::Mutex mutex_;
  std::vector<std::vector<Entry>> chunks_ ARBI_GUARDED_BY(mutex_);
  size_t count_ ARBI_GUARDED_BY(mutex_) = 0;
};
