/*
 * Takes ticks and intervals from the steady clock and only calendar time from the system clock, so
 * resetting the system time leaves measured intervals intact.
 */
#include "port/clock.h"

#include <chrono>
#include <thread>

namespace port {

uint32_t TickCountMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits; unsigned subtraction survives the wrap: 5 - 4294967290 gives
  // 11.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PerformanceFrequency() { return 1'000'000'000; }

void SleepMs(int64_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace port
