/*
 * SIGINT and SIGTERM set one process-wide flag, which loops poll through StopRequested and
 * SleepUnlessStopped checks between short naps; nothing here clears it, so a stop is final.
 */
#include "platform/quotelink/feed_signals.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quotelink {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop != 0; }

void SleepUnlessStopped(long ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!StopRequested()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    // Naps last at most 50 ms, so a stop during a long wait is noticed within about that time.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace quotelink
