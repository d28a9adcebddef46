// Stand-ins for the commands still being written. Each is weak: the real definition, once its
// file joins arbi-host, replaces it (delete its line here then).
#include <cstdio>

#include "platform/host/commands.h"

namespace arbihost {

namespace {

int NotAvailable(const char* command) {
  std::fprintf(stderr, "arbi-host: %s is not available yet\n", command);
  return 2;
}

}  // namespace

__attribute__((weak)) int RunDemoDataCommand(int, char**) { return NotAvailable("demo-data"); }

}  // namespace arbihost
