// Scratch objects of the scanners shared by every thread that scans: one is taken for a scan and
// given back after it, buffers and all. One per thread (thread_local) was kept by each thread that
// ever scanned; since a subscription's own loop thread scans beside the pool, that was one per
// subscription (about 180 KB each for the condor family's: 108 MB with a thousand subscriptions).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "port/mutex.h"

template <class T>
class ScratchPool {
 public:
  // One scratch object for as long as the lease lives.
  class Lease {
   public:
    Lease(ScratchPool& pool, std::unique_ptr<T> item) : pool_(pool), item_(std::move(item)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.GiveBack(std::move(item_)); }
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }
    T* get() const { return item_.get(); }

   private:
    ScratchPool& pool_;
    std::unique_ptr<T> item_;
  };

  Lease Take() {
    std::unique_ptr<T> item;
    {
      port::MutexLock lock(mutex_);
      if (!idle_.empty()) {
        item = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (item == nullptr) item = std::make_unique<T>();
    return Lease(*this, std::move(item));
  }

  // Objects waiting to be taken (for tests).
  std::size_t idle() {
    port::MutexLock lock(mutex_);
    return idle_.size();
  }

 private:
  // As many as ever scanned at once are kept, up to this bound; the rest are let go.
  static constexpr std::size_t kMaxIdle = 8;

  void GiveBack(std::unique_ptr<T> item) {
    if (item == nullptr) return;
    port::MutexLock lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(item));
  }

  port::Mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_ ARBI_GUARDED_BY(mutex_);
};
