// Steady clocks and sleeping: the millisecond tick count and the high-resolution counter.
#pragma once

#include <cstdint>
#include <ctime>

namespace port {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's tick count.
uint32_t TickCountMs();

// High-resolution counter and its frequency (counts per second).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

void SleepMs(int64_t milliseconds);

// Local wall-clock time of the process's time zone (TZ).
std::tm LocalTimeNow();

}  // namespace port
