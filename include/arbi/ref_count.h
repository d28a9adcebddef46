// RefCount: the reference count behind a host-style object's AddRef and Release. Add answers the count
// after it; Drop answers the count left (never below 0) and says whether the caller must now delete
// the object. Any thread may call either.
//
//   int AddRef() override { return refs_.Add(); }
//   int Release() override { return refs_.Release([this] { delete this; }); }
#pragma once

#include <atomic>

namespace arbi {

class RefCount {
 public:
  // Objects handed out with reference count 0 (the receiver adds its reference) start at 0; objects
  // whose creator holds the first reference start at 1.
  explicit constexpr RefCount(int initial) : count_(initial) {}
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  int Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // The count left; *last is true when it reached 0 (or below: one Release too many).
  int Drop(bool* last) {
    const int left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    *last = left <= 0;
    return left < 0 ? 0 : left;
  }

  // Drop, calling `destroy` when that was the last reference (a lambda in the object's own Release,
  // which may reach its protected destructor).
  template <class Destroy>
  int Release(Destroy&& destroy) {
    bool last = false;
    const int left = Drop(&last);
    if (last) destroy();
    return left;
  }

  int Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> count_;
};

}  // namespace arbi
