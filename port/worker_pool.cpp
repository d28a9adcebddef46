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
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(kDone, std::memory_order_release);
  }
  done_cv_.notify_all();
}

bool WorkerPool::Job::WaitFor(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done(); });
}

void WorkerPool::Job::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait(lock, [this] { return done(); });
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

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_cv_.notify_all();
  for (std::thread& t : threads) t.join();
  // Without threads nothing ran what is left: run it here so that no waiter is left hanging.
  for (JobPtr& job : queue_) job->RunIfQueued();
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

WorkerPool::JobPtr WorkerPool::Submit(std::function<void()> work) {
  auto job = std::make_shared<Job>(std::move(work));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return nullptr;
    if (static_cast<int>(threads_.size()) < target_) StartThreadsLocked();
    if (threads_.empty()) return nullptr;
    queue_.push_back(job);
  }
  work_cv_.notify_one();
  return job;
}

int WorkerPool::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_) StartThreadsLocked();
  return static_cast<int>(threads_.size());
}

int WorkerPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void WorkerPool::ThreadBody() {
  for (;;) {
    JobPtr job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A waiter may have claimed it already; then it is theirs.
    if (job->Claim()) job->Run();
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
  static WorkerPool pool(WorkerPool::AvailableCpus());
  return pool;
}

WorkerPool& CloseWorkerPool() {
  static WorkerPool pool(16);
  return pool;
}

}  // namespace port
