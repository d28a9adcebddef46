#include "arbitrage/opportunity_store.h"

#include <algorithm>
#include <cmath>

void OpportunityStore::Insert(Key key, std::unique_ptr<ArbitrageOpportunity> opportunity) {
  // A NaN key has no place in the order (and would break the sort); it is no opportunity.
  if (std::isnan(key.low_yield) || std::isnan(key.high_yield) || opportunity == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t sequence = entries_.size();
  entries_.push_back(Entry{std::move(key), sequence, std::move(opportunity)});
}

size_t OpportunityStore::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

namespace {

// -1 when a comes first in the walk, 1 when b does, 0 when all four keys are equal.
int CompareKeys(const OpportunityStore::Key& a, const OpportunityStore::Key& b) {
  if (a.low_yield != b.low_yield) return a.low_yield > b.low_yield ? -1 : 1;
  if (a.high_yield != b.high_yield) return a.high_yield > b.high_yield ? -1 : 1;
  if (a.open_amount != b.open_amount) return a.open_amount > b.open_amount ? -1 : 1;
  int c = a.plan_name.compare(b.plan_name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<OpportunityStore::Head> OpportunityStore::WalkOrder() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Entry*> order;
  order.reserve(entries_.size());
  for (const Entry& e : entries_) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    int c = CompareKeys(a->key, b->key);
    return c != 0 ? c < 0 : a->sequence < b->sequence;
  });
  std::vector<Head> heads;
  const Entry* previous = nullptr;
  for (const Entry* e : order) {
    if (previous != nullptr && CompareKeys(previous->key, e->key) == 0) continue;
    heads.push_back(Head{&e->key, e->opportunity.get()});
    previous = e;
  }
  return heads;
}
