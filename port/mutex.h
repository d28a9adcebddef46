// port::Mutex: std::mutex with clang's thread-safety attributes, so that a `clang-analysis` build
// (-Wthread-safety) checks that every member marked ARBI_GUARDED_BY(mutex_) is only touched under
// that lock. Under GCC the attributes vanish and the wrapper is a plain std::mutex.
//   mutable port::Mutex mutex_;
//   std::string name_ ARBI_GUARDED_BY(mutex_);
//   port::MutexLock lock(mutex_);  // scoped, as std::lock_guard
#pragma once

#include <mutex>

#if defined(__clang__)
#define ARBI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ARBI_THREAD_ANNOTATION(x)
#endif

#define ARBI_CAPABILITY(x) ARBI_THREAD_ANNOTATION(capability(x))
#define ARBI_SCOPED_CAPABILITY ARBI_THREAD_ANNOTATION(scoped_lockable)
#define ARBI_GUARDED_BY(x) ARBI_THREAD_ANNOTATION(guarded_by(x))
#define ARBI_PT_GUARDED_BY(x) ARBI_THREAD_ANNOTATION(pt_guarded_by(x))
#define ARBI_REQUIRES(...) ARBI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ARBI_EXCLUDES(...) ARBI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ARBI_ACQUIRE(...) ARBI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ARBI_TRY_ACQUIRE(...) ARBI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ARBI_RELEASE(...) ARBI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ARBI_NO_THREAD_SAFETY_ANALYSIS ARBI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace port {

class ARBI_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ARBI_ACQUIRE() { mutex_.lock(); }
  void Unlock() ARBI_RELEASE() { mutex_.unlock(); }
  bool TryLock() ARBI_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // BasicLockable, for std::condition_variable_any and std::scoped_lock.
  void lock() ARBI_ACQUIRE() { mutex_.lock(); }
  void unlock() ARBI_RELEASE() { mutex_.unlock(); }
  bool try_lock() ARBI_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for its scope.
class ARBI_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ARBI_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() ARBI_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace port
