/*
 * Gathers the workers' results and the first failure behind one mutex, which each method holds for
 * its whole body. Seal returns a reference that is read after the lock is released; this works
 * because Merge adds nothing from then on.
 */
#include "close_monitor/close_result_store.h"

bool CloseResultStore::Merge(Entries&& results) {
  port::MutexLock lock(mutex_);
  if (sealed_) return false;
  for (auto& [id, result] : results) {
    // For an id already present try_emplace keeps the first result and drops the later one.
    auto [it, inserted] = entries_.try_emplace(id, std::move(result));
    (void)it;
    (void)inserted;  // an instance belongs to one plan, hence to one worker
  }
  return true;
}

const CloseResultStore::Entries& CloseResultStore::Seal() {
  port::MutexLock lock(mutex_);
  sealed_ = true;
  return entries_;
}

void CloseResultStore::Fail(const std::string& text) {
  port::MutexLock lock(mutex_);
  if (sealed_ || failed_) return;
  failed_ = true;
  failure_ = text;
}

bool CloseResultStore::Failed(std::string* text) {
  port::MutexLock lock(mutex_);
  if (failed_ && text != nullptr) *text = failure_;
  return failed_;
}

void CloseResultStore::Clear() {
  port::MutexLock lock(mutex_);
  entries_.clear();
  failed_ = false;
  failure_.clear();
}
