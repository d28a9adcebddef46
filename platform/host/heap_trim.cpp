#include "platform/host/heap_trim.h"

#include <malloc.h>

namespace arbihost {

HeapTrimmer::HeapTrimmer(std::function<std::size_t()> kept, std::chrono::milliseconds period)
    : kept_(std::move(kept)), period_(period), thread_([this] { Run(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::size_t HeapTrimmer::trims() {
  std::lock_guard<std::mutex> lock(mutex_);
  return trims_;
}

void HeapTrimmer::Run() {
  std::size_t last = 0;
  bool trimmed_since_drop = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
    lock.unlock();
    const std::size_t now = kept_();
    // Trim once after every drop, and once more when the drop has settled (threads of ended
    // subscriptions free their memory a little after their streams are gone).
    const bool dropped = now < last;
    if (dropped || !trimmed_since_drop) {
      malloc_trim(0);
      trimmed_since_drop = !dropped;
      lock.lock();
      ++trims_;
      lock.unlock();
    }
    last = now;
    lock.lock();
  }
}

}  // namespace arbihost
