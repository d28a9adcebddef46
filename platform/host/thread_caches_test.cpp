/*
 * Checks the computed GLIBC_TUNABLES value for unset, empty, unrelated and already given settings,
 * without restarting anything.
 */
#include "platform/host/thread_caches.h"

#include <gtest/gtest.h>

namespace arbihost {
namespace {

TEST(ThreadCaches, TheCachesGoOffBesideOtherSettingsUnlessTheirSizeIsGiven) {
  struct Case {
    const char* current;
    // "" stands for no restart, wherever in the list the size is given.
    const char* restart_with;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.tcache_count=0"},
      {"", "glibc.malloc.tcache_count=0"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_count_x=1", "glibc.malloc.tcache_count_x=1:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.tcache_count=3", ""},  // the operator's own size stays
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", ""},
      {"glibc.malloc.tcache_count=0:glibc.malloc.arena_max=2", ""},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be streamed as text, so the message shows (none) for it.
    EXPECT_EQ(TunablesWithoutThreadCaches(c.current), c.restart_with) << (c.current ? c.current : "(none)");
  }
}

}  // namespace
}  // namespace arbihost
