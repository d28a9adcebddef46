// serve runs one thread per subscription. glibc gives every thread its own cache of freed small
// blocks (the tcache, up to seven blocks per size), which only that thread can reuse: with a
// thousand subscription threads it holds well over ten megabytes that the rest of the process cannot
// use, and keeps them from being merged and given back. The cache is set up only when a process
// starts (from GLIBC_TUNABLES), so serve starts itself again, once, with it turned off.
#pragma once

#include <string>

namespace arbihost {

// The GLIBC_TUNABLES value that turns the thread caches off and keeps every other setting of
// `current` (null: none set); "" when `current` already sets their size (the operator's choice).
std::string TunablesWithoutThreadCaches(const char* current);

// Replaces the process by the same program with the same arguments and the thread caches off, when
// they are not set yet. Returns only when nothing was done or the restart failed (serve then runs
// with the caches). Call it before any thread starts and before the working directory changes.
void RestartWithoutThreadCaches(char** argv);

}  // namespace arbihost
