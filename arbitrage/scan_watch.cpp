#include "arbitrage/scan_watch.h"

#include <algorithm>
#include <system_error>

#include "runtime/qz_log.h"

ScanWatch::Cycle::Cycle(ScanWatch& watch, std::vector<Scanner> scanners, int wait_ms, CQZLog* log)
    : watch_(watch), scanners_(std::move(scanners)), wait_(std::chrono::milliseconds(wait_ms)), log_(log) {
  watched_ = watch_.Add(this);
}

ScanWatch::Cycle::~Cycle() {
  if (watched_) watch_.Remove(this);
}

port::Mutex ScanWatch::mutex_;

bool ScanWatch::Cycle::overran() {
  port::MutexLock lock(ScanWatch::mutex_);
  return overran_;
}

ScanWatch& ScanWatch::Instance() {
  static ScanWatch watch;
  return watch;
}

ScanWatch::~ScanWatch() {
  {
    port::MutexLock lock(mutex_);
    quit_ = true;
  }
  wake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

bool ScanWatch::Add(Cycle* cycle) {
  bool notify = false;
  {
    port::MutexLock lock(mutex_);
    if (!started_ && !quit_) {
      // A thread that ended for idleness has released the lock for good: joining it here is quick.
      if (thread_.joinable()) thread_.join();
      try {
        thread_ = std::thread([this] { ThreadBody(); });
        started_ = true;
      } catch (const std::system_error&) {
        return false;  // no thread: the caller waits for its scanners itself
      }
    }
    if (quit_) return false;
    cycle->wait_start_ = Clock::now();
    cycles_.push_back(cycle);
    ++added_;
    // Only a deadline earlier than the one the thread sleeps towards needs it awake.
    const Clock::time_point due = cycle->wait_start_ + cycle->wait_;
    if (due < planned_wake_) {
      planned_wake_ = due;
      notify = true;
    }
  }
  if (notify) wake_.NotifyOne();
  return true;
}

void ScanWatch::Remove(Cycle* cycle) {
  // No wake-up: the thread's sleeps are never longer than kIdleEnd, so that it finds itself idle
  // within that much of the last cycle's end anyway.
  port::MutexLock lock(mutex_);
  cycles_.erase(std::remove(cycles_.begin(), cycles_.end(), cycle), cycles_.end());
}

ScanWatch::Clock::time_point ScanWatch::Advance(Cycle& cycle, Clock::time_point now) {
  while (cycle.next_ < cycle.scanners_.size()) {
    const Scanner& scanner = cycle.scanners_[cycle.next_];
    if (scanner.job == nullptr || scanner.job->done()) {
      // Its wait ended when it ended (or at once, when it had ended before its wait began).
      Clock::time_point ended = now;
      if (scanner.ended != nullptr) {
        const Clock::rep at = scanner.ended->load(std::memory_order_acquire);
        if (at != 0) ended = Clock::time_point(Clock::duration(at));
      }
      ++cycle.next_;
      cycle.wait_start_ = std::min(now, std::max(cycle.wait_start_, ended));
      cycle.stopping_ = false;
      continue;
    }
    if (cycle.stopping_) return now + kStoppingPoll;  // the next wait starts when it has ended
    const Clock::time_point due = cycle.wait_start_ + cycle.wait_;
    if (now < due) return due;
    // Overran its wait: it stops at its next combination; what it stored so far is packed.
    scanner.stop->store(true);
    cycle.stopping_ = true;
    cycle.overran_ = true;
    qzWriteWarn(cycle.log_, "[CStockOptionArbiMonitor::arbitrageMonitor]方案%c遍历超时，已停止", scanner.code);
    // One no thread has taken yet ends at once when run now (it sees its stop flag first).
    run_stopped_.push_back(scanner.job);
    return now + kStoppingPoll;
  }
  return Clock::time_point::max();
}

void ScanWatch::ThreadBody() {
  port::MutexLock lock(mutex_);
  // When the thread ends if no cycle comes (max: not idle), and how many cycles had come by then.
  Clock::time_point idle_end = Clock::time_point::max();
  uint64_t added_when_idle = 0;
  while (!quit_) {
    const Clock::time_point now = Clock::now();
    ++wakeups_;
    if (!cycles_.empty()) idle_end = Clock::time_point::max();
    Clock::time_point next = Clock::time_point::max();
    for (Cycle* cycle : cycles_) next = std::min(next, Advance(*cycle, now));
    if (!run_stopped_.empty()) {
      // Outside the lock: the job's scanner writes its lines. It stays alive: its cycle ends only
      // after every job of it has ended.
      std::vector<port::WorkerPool::Job*> jobs;
      jobs.swap(run_stopped_);
      lock.Unlock();
      for (port::WorkerPool::Job* job : jobs) job->RunIfQueued();
      lock.Lock();
      continue;
    }
    if (cycles_.empty()) {
      // Nothing to watch: the thread ends once no cycle has come for a while (the next cycle
      // starts another), so that no thread of the watch outlives the subscriptions. The deadline
      // holds across spurious wake-ups; a cycle that came and went in between starts it again.
      if (idle_end == Clock::time_point::max() || added_ != added_when_idle) {
        idle_end = now + kIdleEnd;
        added_when_idle = added_;
      } else if (now >= idle_end) {
        started_ = false;
        return;
      }
      next = idle_end;
    } else {
      // Never asleep for longer than kIdleEnd, so that the cycles' ends need not wake it.
      next = std::min(next, now + kIdleEnd);
    }
    // A cycle whose deadline comes before this wakes the thread (one of the usual ten seconds never
    // does).
    planned_wake_ = next;
    wake_.WaitUntil(mutex_, next);
  }
}
