// Gives the heap's free pages back to the system after streams have ended: a thread that looks,
// once a period, whether fewer streams are kept than at its last look, and then trims malloc's
// arenas. A thousand subscriptions that end leave their loop threads' memory free inside the
// allocator; without this the server's RSS would stay at its peak.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "port/mutex.h"

namespace arbihost {

class HeapTrimmer {
 public:
  // `kept` answers the number of streams (and contexts) held now; called from the trimmer's thread.
  HeapTrimmer(std::function<std::size_t()> kept, std::chrono::milliseconds period);
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;
  // Stops and joins the thread.
  ~HeapTrimmer();

  std::size_t trims();

 private:
  void Run();

  const std::function<std::size_t()> kept_;
  const std::chrono::milliseconds period_;
  port::Mutex mutex_;
  port::CondVar wake_;
  bool stop_ ARBI_GUARDED_BY(mutex_) = false;
  std::size_t trims_ ARBI_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

}  // namespace arbihost
