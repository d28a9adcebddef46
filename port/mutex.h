// port::Mutex: std::mutex with clang's thread-safety attributes, so that a `clang-analysis` build
// (-Wthread-safety) checks that every member marked ARBI_GUARDED_BY(mutex_) is only touched under
// that lock. Under GCC the attributes vanish and the wrapper is a plain std::mutex.
//   mutable port::Mutex mutex_;
//   std::string name_ ARBI_GUARDED_BY(mutex_);
//   port::MutexLock lock(mutex_);  // scoped, as std::lock_guard
// port::CondVar waits on a held port::Mutex (a std::condition_variable underneath); write the
// predicate as a loop (`while (!ready_) cv_.Wait(mutex_);`) so that the analysis sees the lock held
// where the guarded members are read. port::SharedMutex is the reader/writer form.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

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
#define ARBI_ACQUIRE_SHARED(...) ARBI_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ARBI_REQUIRES_SHARED(...) ARBI_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ARBI_RELEASE_SHARED(...) ARBI_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ARBI_RELEASE_GENERIC(...) ARBI_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ARBI_RETURN_CAPABILITY(x) ARBI_THREAD_ANNOTATION(lock_returned(x))
#define ARBI_TRY_ACQUIRE(...) ARBI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ARBI_RELEASE(...) ARBI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ARBI_NO_THREAD_SAFETY_ANALYSIS ARBI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace port {

class CondVar;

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
  friend class CondVar;
  std::mutex mutex_;
};

// Holds `mutex` for its scope (as std::lock_guard); Unlock() and Lock() let go of it and take it
// again inside the scope (as std::unique_lock), the destructor releasing it only when held.
class ARBI_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ARBI_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  // Takes over `mutex`, already held by the caller (after a successful TryLock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) ARBI_REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() ARBI_RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() ARBI_RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ARBI_ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over port::Mutex. Every wait expects the mutex held and returns with it
// held; spurious wake-ups happen, so callers wait in a loop on their condition.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void Wait(Mutex& mutex) ARBI_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when `deadline` passed.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) ARBI_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  // False when `timeout` passed.
  template <class Rep, class Period>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout) ARBI_REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// std::shared_mutex with the attributes: many readers or one writer.
class ARBI_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ARBI_ACQUIRE() { mutex_.lock(); }
  void Unlock() ARBI_RELEASE() { mutex_.unlock(); }
  void LockShared() ARBI_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() ARBI_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `mutex` for writing for its scope.
class ARBI_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ARBI_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~WriterLock() ARBI_RELEASE() { mutex_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds `mutex` for reading for its scope.
class ARBI_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ARBI_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.LockShared(); }
  ~ReaderLock() ARBI_RELEASE() { mutex_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace port
