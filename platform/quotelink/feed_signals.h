// SIGINT/SIGTERM for the long-running quote-feed commands: a flag the loop polls, and a sleep
// that ends early when it is raised.
#pragma once

namespace quotelink {

// Installs the handlers (once). Later signals only raise the flag.
void InstallStopSignals();
bool StopRequested();
// Sleeps up to `ms` milliseconds, less when a stop is requested.
void SleepUnlessStopped(long ms);

}  // namespace quotelink
