#include "platform/host/heap_trim.h"
#include "port/mutex.h"

#include <malloc.h>

namespace arbihost {

HeapTrimmer::HeapTrimmer(std::function<std::size_t()> kept, std::chrono::milliseconds period)
    : kept_(std::move(kept)), period_(period), thread_([this] { Run(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    port::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.NotifyAll();
  thread_.join();
}

std::size_t HeapTrimmer::trims() {
  port::MutexLock lock(mutex_);
  return trims_;
}

void HeapTrimmer::Run() {
  std::size_t last = 0;
  bool trimmed_since_drop = true;
  port::MutexLock lock(mutex_);
  while (true) {
    const auto deadline = std::chrono::steady_clock::now() + period_;
    while (!stop_ && wake_.WaitUntil(mutex_, deadline)) {
    }
    if (stop_) return;
    lock.Unlock();
    const std::size_t now = kept_();
    // Trim once after every drop, and once more when the drop has settled (threads of ended
    // subscriptions free their memory a little after their streams are gone).
    const bool dropped = now < last;
    if (dropped || !trimmed_since_drop) {
      malloc_trim(0);
      trimmed_since_drop = !dropped;
      lock.Lock();
      ++trims_;
      lock.Unlock();
    }
    last = now;
    lock.Lock();
  }
}

}  // namespace arbihost
