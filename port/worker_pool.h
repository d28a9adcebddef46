// WorkerPool: a fixed set of threads that run submitted jobs for the life of the pool, so that no
// thread is created per request. A job that throws ends that job only: the error is kept in the job
// for its submitter, and the thread takes the next job.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>  // std::chrono's clocks (the plug-in cannot include <chrono>)
#include <vector>

#include "port/mutex.h"

namespace port {

class WorkerPool {
 public:
  // One submitted job. Any thread may wait on it; exactly one thread runs it (a pool thread, or a
  // waiter that claims it while still queued).
  class Job {
   public:
    explicit Job(std::function<void()> work) : work_(std::move(work)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // True once the job has run (or was cancelled), waiting at most `timeout_ms`.
    bool WaitFor(int64_t timeout_ms);
    // Waits until the job has run or was cancelled.
    void Wait();
    // The same, spinning (runnable, but yielding to any thread that has work) until `spin_until`
    // before it sleeps: for a job about to end on another thread, whose waiter would lose more to
    // a sleeping thread's wake-up than the spin costs.
    void Wait(std::chrono::steady_clock::time_point spin_until);
    // Wait with a spin of at most `spin_us` from now.
    void WaitSpinning(int spin_us) {
      Wait(std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us));
    }
    // Runs the job on the calling thread when no thread has taken it yet. True when it ran here.
    bool RunIfQueued();
    // Runs it here if no thread has taken it, else waits for the thread that did: afterwards it has run.
    void RunOrWait() {
      RunIfQueued();
      Wait();
    }
    // Drops the job when no thread has taken it yet (it will never run). True when dropped.
    bool CancelIfQueued();
    bool done() const { return state_.load(std::memory_order_acquire) == kDone; }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // What the job threw, if anything (read after done()).
    std::exception_ptr error() const { return error_; }

   private:
    friend class WorkerPool;
    static constexpr int kQueued = 0, kRunning = 1, kDone = 2;
    bool Claim();  // queued -> running
    void Run();    // after Claim
    void Finish();

    std::function<void()> work_;
    std::atomic<int> state_{kQueued};
    std::atomic<bool> cancelled_{false};
    std::exception_ptr error_;
    // The done state is atomic; the lock is the condition's, so that no waiter misses the notify.
    Mutex mutex_;
    CondVar done_cv_;
  };
  using JobPtr = std::shared_ptr<Job>;

  // When the scope ends, also by an exception: runs the job held by `job` on this thread if no thread
  // has taken it, then waits for it, so that a job reading the caller's locals never outlives them.
  class FinishOnExit {
   public:
    explicit FinishOnExit(const JobPtr& job) : job_(job) {}
    ~FinishOnExit() {
      if (job_ != nullptr) job_->RunOrWait();
    }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

   private:
    const JobPtr& job_;
  };

  // While one lives, up to `threads` idle workers of the pool poll for jobs (each for at most
  // kKeepAwakeMs at a stretch) instead of sleeping, so that the jobs of a burst that follows start
  // without a thread's wake-up, which can take several hundred microseconds on a virtual machine.
  // Held across a burst of short jobs about to be submitted (one scan cycle). Any thread.
  class KeepAwake {
   public:
    KeepAwake(WorkerPool& pool, int threads);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

   private:
    WorkerPool& pool_;
    const int threads_;
  };
  static constexpr int kKeepAwakeMs = 2;

  // `threads` workers, started on the first Submit (at least 1).
  explicit WorkerPool(int threads);
  // Runs what is still queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`. Null when the pool has no thread and none can be started (the job would never
  // run); the caller then reports it as a thread that could not start. With `wake` false a sleeping
  // thread is woken for it only while fewer threads poll than KeepAwake asks for (those that gave up
  // polling): otherwise the threads awake or busy take it, for a caller that runs whatever is still
  // queued itself (RunIfQueued) and would lose more to a wake-up than it gains from another thread.
  JobPtr Submit(std::function<void()> work, bool wake = true);

  // Starts the threads now instead of at the first Submit (a process starts its pools with itself,
  // so that their threads are there before the first request and none is made during one). Answers
  // the threads running.
  int Start();

  // Threads running now (started on demand; fewer than asked when starting one failed).
  int thread_count();
  int target_threads() const { return target_; }

  // Threads of the pool a computation may use in parallel: the CPUs this process may run on
  // (its affinity), at least 2.
  static int AvailableCpus();

 private:
  void StartThreadsLocked() ARBI_REQUIRES(mutex_);
  void ThreadBody();
  // Polls for a job while KeepAwake asks for it (called without the lock). False when this thread
  // may not poll now (enough others do). The caller looks at the queue under the lock afterwards.
  bool Poll();

  const int target_;
  Mutex mutex_;
  CondVar work_cv_;
  std::deque<JobPtr> queue_ ARBI_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ ARBI_GUARDED_BY(mutex_);
  bool stopping_ ARBI_GUARDED_BY(mutex_) = false;
  // Lock-free mirrors for polling workers.
  std::atomic<size_t> queued_{0};      // queue_.size(), stored under mutex_
  std::atomic<bool> stopping_flag_{false};
  std::atomic<int> awake_wanted_{0};   // sum over the live KeepAwake objects
  std::atomic<int> polling_{0};        // workers polling now
};

// The process-wide pools: the ArbitrageMonitor scanners (AvailableCpus() - 1 threads: each request
// thread scans beside them) and the CloseMonitor workers (16 threads, whose jobs mostly wait on the
// database).
WorkerPool& ScanPool();
WorkerPool& CloseWorkerPool();

}  // namespace port
