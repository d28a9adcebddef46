#include "arbitrage/opportunity_store.h"

#include <algorithm>
#include <cmath>

namespace {

// -1 when a comes first in the walk, 1 when b does, 0 when all four keys are equal.
int CompareKeys(const OpportunityStore::Key& a, const OpportunityStore::Key& b) {
  if (a.low_yield != b.low_yield) return a.low_yield > b.low_yield ? -1 : 1;
  if (a.high_yield != b.high_yield) return a.high_yield > b.high_yield ? -1 : 1;
  if (a.open_amount != b.open_amount) return a.open_amount > b.open_amount ? -1 : 1;
  int c = a.plan_name.compare(b.plan_name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool HasNaN(const OpportunityStore::Key& key) { return std::isnan(key.low_yield) || std::isnan(key.high_yield); }

}  // namespace

void OpportunityStore::Insert(Key key, ArbitrageOpportunity&& opportunity) {
  // A NaN key has no place in the order (and would break the sort); it is no opportunity.
  if (HasNaN(key)) return;
  port::MutexLock lock(mutex_);
  AppendLocked(std::move(key), count_, opportunity);
}

void OpportunityStore::AppendLocked(Key&& key, uint64_t sequence, const ArbitrageOpportunity& opportunity) {
  if (count_ == chunks_.size() * kChunk) chunks_.emplace_back().reserve(kChunk);
  chunks_.back().emplace_back(std::move(key), sequence, opportunity);
  ++count_;
}

bool OpportunityStore::Lane::Before::operator()(const Kept& a, const Kept& b) const {
  return CompareKeys(a.key, b.key) < 0;
}

// Lane sequences sort after direct inserts and by part, each part in its insertion order.
OpportunityStore::Lane::Lane(OpportunityStore& store, int part)
    : store_(store),
      part_base_((static_cast<uint64_t>(part) + 1) << 40),
      limit_(store.per_strategy_),
      cutoff_(limit_ != INT64_MAX ? store.cutoff_.get() : nullptr) {
  if (cutoff_ != nullptr) {
    full_ = true;
    worst_low_ = cutoff_->low_yield;
    worst_high_ = cutoff_->high_yield;
    worst_open_ = cutoff_->open_amount;
  }
}

OpportunityStore::Lane::~Lane() {
  try {
    Flush();
  } catch (...) {
    // Out of memory while appending: what could not be appended is lost, nothing else.
  }
}

void OpportunityStore::Lane::Insert(Key key, ArbitrageOpportunity&& opportunity) {
  if (HasNaN(key)) return;
  const uint64_t sequence = part_base_ + inserted_++;
  if (limit_ == INT64_MAX) {
    if (pending_.empty()) pending_.reserve(kBatch);
    pending_.push_back(Kept{std::move(key), sequence, opportunity});
    if (pending_.size() >= kBatch) Flush();
    return;
  }
  if (limit_ <= 0) return;
  if (limit_ <= kFewPlaces) {
    InsertAmongFew(std::move(key), sequence, opportunity);
    return;
  }
  Kept candidate{std::move(key), sequence, opportunity};
  if (cutoff_ != nullptr && CompareKeys(candidate.key, *cutoff_) > 0) return;
  if (static_cast<int64_t>(kept_.size()) >= limit_) {
    const int c = CompareKeys(candidate.key, kept_.rbegin()->key);
    if (c == 0) kept_.rbegin()->shadows = true;
    if (c >= 0) return;
  }
  // An equal place already kept was inserted first and stays.
  auto [at, inserted] = kept_.insert(std::move(candidate));
  if (!inserted) {
    at->shadows = true;
    return;
  }
  if (static_cast<int64_t>(kept_.size()) > limit_) kept_.erase(std::prev(kept_.end()));
  full_ = cutoff_ != nullptr || static_cast<int64_t>(kept_.size()) >= limit_;
  if (static_cast<int64_t>(kept_.size()) >= limit_) KeepWorst(kept_.rbegin()->key);
}

void OpportunityStore::Lane::KeepWorst(const Key& worst) {
  worst_low_ = worst.low_yield;
  worst_high_ = worst.high_yield;
  worst_open_ = worst.open_amount;
}

// The same steps as the set's above, on the slots: no allocation once the lane has filled up, and
// what is kept is never copied again.
void OpportunityStore::Lane::InsertAmongFew(Key&& key, uint64_t sequence, const ArbitrageOpportunity& opportunity) {
  if (cutoff_ != nullptr && CompareKeys(key, *cutoff_) > 0) return;
  const bool at_bound = static_cast<int64_t>(order_.size()) >= limit_;
  if (at_bound) {
    Kept& worst = slots_[order_.back()];
    const int c = CompareKeys(key, worst.key);
    if (c == 0) worst.shadows = true;
    if (c >= 0) return;
  }
  const auto at = std::lower_bound(order_.begin(), order_.end(), key, [this](uint32_t slot, const Key& k) {
    return CompareKeys(slots_[slot].key, k) < 0;
  });
  // An equal place already kept was inserted first and stays.
  if (at != order_.end() && CompareKeys(slots_[*at].key, key) == 0) {
    slots_[*at].shadows = true;
    return;
  }
  // At the bound the worst place goes (the new one comes before it) and its slot takes the new one.
  uint32_t slot;
  if (at_bound) {
    slot = order_.back();
    order_.pop_back();
    Kept& kept = slots_[slot];
    kept.key = std::move(key);
    kept.sequence = sequence;
    kept.opportunity = opportunity;
    kept.shadows = false;
  } else {
    if (slots_.empty()) slots_.reserve(static_cast<size_t>(limit_));
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back(std::move(key), sequence, opportunity);
  }
  order_.insert(at, slot);
  full_ = cutoff_ != nullptr || static_cast<int64_t>(order_.size()) >= limit_;
  if (static_cast<int64_t>(order_.size()) >= limit_) KeepWorst(slots_[order_.back()].key);
}

void OpportunityStore::Lane::Flush() {
  if (pending_.empty() && kept_.empty() && order_.empty()) return;
  port::MutexLock lock(store_.mutex_);
  for (Kept& k : pending_) store_.AppendLocked(std::move(k.key), k.sequence, k.opportunity);
  pending_.clear();
  // A bounded lane hands over once, at its end.
  while (!kept_.empty()) {
    auto node = kept_.extract(kept_.begin());
    node.value().key.shadows = node.value().shadows;
    store_.AppendLocked(std::move(node.value().key), node.value().sequence, node.value().opportunity);
  }
  // What was appended leaves the order even when an append fails (as the set's nodes do).
  size_t appended = 0;
  struct Appended {
    std::vector<uint32_t>& order;
    const size_t& count;
    ~Appended() { order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count)); }
  } drop{order_, appended};
  for (; appended < order_.size(); ++appended) {
    Kept& k = slots_[order_[appended]];
    k.key.shadows = k.shadows;
    store_.AppendLocked(std::move(k.key), k.sequence, k.opportunity);
  }
  slots_.clear();
  full_ = cutoff_ != nullptr;
  if (full_) {
    worst_low_ = cutoff_->low_yield;
    worst_high_ = cutoff_->high_yield;
    worst_open_ = cutoff_->open_amount;
  }
}

std::vector<std::pair<OpportunityStore::Key, ArbitrageOpportunity>> OpportunityStore::Drain() {
  port::MutexLock lock(mutex_);
  std::vector<Entry*> entries;
  entries.reserve(count_);
  for (size_t i = 0; i < count_; ++i) entries.push_back(&At(i));
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
  std::vector<std::pair<Key, ArbitrageOpportunity>> out;
  out.reserve(entries.size());
  for (Entry* e : entries) out.emplace_back(std::move(e->key), e->opportunity);
  chunks_.clear();
  count_ = 0;
  return out;
}

size_t OpportunityStore::size() {
  port::MutexLock lock(mutex_);
  return count_;
}

std::vector<OpportunityStore::Head> OpportunityStore::WalkOrder(int64_t per_strategy) {
  port::MutexLock lock(mutex_);
  auto before = [](const Entry* a, const Entry* b) {
    int c = CompareKeys(a->key, b->key);
    return c != 0 ? c < 0 : a->sequence < b->sequence;
  };
  std::vector<Entry*> buckets[kStrategyCount];
  for (size_t i = 0; i < count_; ++i) {
    Entry& e = At(i);
    int index = StrategyIndexOf(e.opportunity.strategy);
    if (index >= 0) buckets[index].push_back(&e);
  }
  std::vector<Entry*> chosen;
  for (std::vector<Entry*>& bucket : buckets) {
    if (per_strategy <= 0 || bucket.empty()) continue;
    // Sort only as far as the first `per_strategy` distinct places need, growing when duplicates
    // (same four keys, never packed twice) fill the prefix.
    size_t sorted = static_cast<size_t>(std::min<int64_t>(per_strategy, static_cast<int64_t>(bucket.size())));
    std::vector<Entry*> heads;
    for (;;) {
      if (sorted * 2 >= bucket.size()) {
        sorted = bucket.size();
        std::sort(bucket.begin(), bucket.end(), before);
      } else {
        std::partial_sort(bucket.begin(), bucket.begin() + sorted, bucket.end(), before);
      }
      heads.clear();
      for (size_t i = 0; i < sorted && static_cast<int64_t>(heads.size()) < per_strategy; ++i) {
        if (!heads.empty() && CompareKeys(heads.back()->key, bucket[i]->key) == 0) continue;
        heads.push_back(bucket[i]);
      }
      if (static_cast<int64_t>(heads.size()) >= per_strategy || sorted == bucket.size()) break;
      sorted *= 2;
    }
    chosen.insert(chosen.end(), heads.begin(), heads.end());
  }
  std::sort(chosen.begin(), chosen.end(), before);
  std::vector<Head> out;
  out.reserve(chosen.size());
  for (Entry* e : chosen) out.push_back(Head{&e->key, &e->opportunity});
  return out;
}
