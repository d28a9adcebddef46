/*
 * Builds a GLIBC_TUNABLES value and runs the program again under it; the new process finds the
 * setting in place, gets "" back and carries on, which is what ends the cycle after one restart.
 */
#include "platform/host/thread_caches.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace arbihost {

std::string TunablesWithoutThreadCaches(const char* current) {
  static constexpr const char kSetting[] = "glibc.malloc.tcache_count";
  const std::string tunables = current != nullptr ? current : "";
  // Settings are NAME=VALUE separated by ':'.
  std::size_t start = 0;
  while (start <= tunables.size()) {
    std::size_t end = tunables.find(':', start);
    if (end == std::string::npos) end = tunables.size();
    const std::string setting = tunables.substr(start, end - start);
    // The "=" is part of the match, so a longer name such as glibc.malloc.tcache_count_x does not
    // pass for this setting.
    if (setting.rfind(std::string(kSetting) + "=", 0) == 0) return "";
    start = end + 1;
  }
  return tunables.empty() ? std::string(kSetting) + "=0" : tunables + ":" + kSetting + "=0";
}

void RestartWithoutThreadCaches(char** argv) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  // Copied now because the setenv below may invalidate the pointer that getenv returned.
  const std::string original = before != nullptr ? before : "";
  const std::string tunables = TunablesWithoutThreadCaches(before);
  if (tunables.empty() || argv == nullptr || argv[0] == nullptr) return;
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No restart (no /proc, say): go on as we are, with the environment as it was.
  if (before != nullptr) {
    setenv("GLIBC_TUNABLES", original.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace arbihost
