#include "port/worker_pool.h"

#include <sched.h>

#include <chrono>
#include <system_error>

namespace port {

bool WorkerPool::Job::Claim() {
  int expected = kQueued;
  return state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
}

void WorkerPool::Job::Run() {
  try {
    work_();
  } catch (...) {
    error_ = std::current_exception();
  }
  work_ = nullptr;  // what the job captured is released before anyone is told it is done
  Finish();
}

void WorkerPool::Job::Finish() {
  {
    MutexLock lock(mutex_);
    state_.store(kDone, std::memory_order_release);
  }
  done_cv_.NotifyAll();
}

bool WorkerPool::Job::WaitFor(int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  MutexLock lock(mutex_);
  while (!done()) {
    if (!done_cv_.WaitUntil(mutex_, deadline)) return done();
  }
  return true;
}

void WorkerPool::Job::Wait() {
  MutexLock lock(mutex_);
  while (!done()) done_cv_.Wait(mutex_);
}

void WorkerPool::Job::Wait(std::chrono::steady_clock::time_point spin_until) {
  while (!done() && std::chrono::steady_clock::now() < spin_until) {
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::this_thread::yield();
  }
  Wait();
}

bool WorkerPool::Job::RunIfQueued() {
  if (!Claim()) return false;
  Run();
  return true;
}

bool WorkerPool::Job::CancelIfQueued() {
  if (!Claim()) return false;
  cancelled_.store(true, std::memory_order_release);
  work_ = nullptr;
  Finish();
  return true;
}

WorkerPool::WorkerPool(int threads) : target_(threads < 1 ? 1 : threads) {}

WorkerPool::KeepAwake::KeepAwake(WorkerPool& pool, int threads) : pool_(pool), threads_(threads < 0 ? 0 : threads) {
  if (threads_ == 0) return;
  pool_.awake_wanted_.fetch_add(threads_);
  {
    // Under the lock, so that a worker between its checks and its sleep sees the request.
    MutexLock lock(pool_.mutex_);
    if (static_cast<int>(pool_.threads_.size()) < pool_.target_ && !pool_.stopping_) pool_.StartThreadsLocked();
  }
  // As many sleepers as are asked for (a thread woken beyond them would only go back to sleep).
  for (int i = 0; i < threads_; ++i) pool_.work_cv_.NotifyOne();
}

WorkerPool::KeepAwake::~KeepAwake() {
  if (threads_ != 0) pool_.awake_wanted_.fetch_sub(threads_);
}

bool WorkerPool::Poll() {
  int polling = polling_.load();
  do {
    if (polling >= awake_wanted_.load()) return false;
  } while (!polling_.compare_exchange_weak(polling, polling + 1));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeepAwakeMs);
  while (queued_.load(std::memory_order_acquire) == 0 && !stopping_flag_.load(std::memory_order_relaxed) &&
         polling_.load(std::memory_order_relaxed) <= awake_wanted_.load(std::memory_order_relaxed) &&
         std::chrono::steady_clock::now() < until) {
    // Runnable, so no wake-up is needed, but giving the CPU to any thread that has work (a busy
    // machine loses nothing to the polling).
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::this_thread::yield();
  }
  polling_.fetch_sub(1);
  return true;
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    stopping_flag_.store(true);
    threads.swap(threads_);
  }
  work_cv_.NotifyAll();
  for (std::thread& t : threads) t.join();
  // Without threads nothing ran what is left: run it here so that no waiter is left hanging.
  std::deque<JobPtr> left;
  {
    MutexLock lock(mutex_);
    left.swap(queue_);
    queued_.store(0, std::memory_order_release);
  }
  for (JobPtr& job : left) job->RunIfQueued();
}

void WorkerPool::StartThreadsLocked() {
  while (static_cast<int>(threads_.size()) < target_) {
    try {
      threads_.emplace_back([this] { ThreadBody(); });
    } catch (const std::system_error&) {
      return;  // no room for another thread now; the next Submit tries again
    }
  }
}

WorkerPool::JobPtr WorkerPool::Submit(std::function<void()> work, bool wake) {
  auto job = std::make_shared<Job>(std::move(work));
  {
    MutexLock lock(mutex_);
    if (stopping_) return nullptr;
    if (static_cast<int>(threads_.size()) < target_) StartThreadsLocked();
    if (threads_.empty()) return nullptr;
    queue_.push_back(job);
    queued_.store(queue_.size(), std::memory_order_release);
  }
  if (wake || polling_.load() < awake_wanted_.load()) work_cv_.NotifyOne();
  return job;
}

int WorkerPool::Start() {
  MutexLock lock(mutex_);
  if (!stopping_) StartThreadsLocked();
  return static_cast<int>(threads_.size());
}

int WorkerPool::thread_count() {
  MutexLock lock(mutex_);
  return static_cast<int>(threads_.size());
}

void WorkerPool::ThreadBody() {
  MutexLock lock(mutex_);
  bool polled = false;  // this idle spell has polled (or found enough others polling) already
  for (;;) {
    if (!queue_.empty()) {
      JobPtr job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      lock.Unlock();
      // A waiter may have claimed it already; then it is theirs.
      if (job->Claim()) job->Run();
      job.reset();
      polled = false;
      lock.Lock();
      continue;
    }
    if (stopping_) return;  // nothing left
    if (!polled) {
      polled = true;
      lock.Unlock();
      Poll();
      lock.Lock();
      continue;  // the queue is looked at again under the lock before any sleep
    }
    work_cv_.Wait(mutex_);
    polled = false;  // woken: a new request to keep awake, or a job
  }
}

int WorkerPool::AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return cpus < 2 ? 2 : cpus;
}

WorkerPool& ScanPool() {
  static WorkerPool pool(WorkerPool::AvailableCpus() - 1);
  return pool;
}

WorkerPool& CloseWorkerPool() {
  static WorkerPool pool(16);
  return pool;
}

}  // namespace port
