// arbi-host functions: loads the plug-in and lists its registered business functions
// (number, name, version stamp), one a line, tab-separated.
#include <cstdio>

#include "platform/host/commands.h"
#include "platform/host/host_options.h"

namespace arbihost {

int RunFunctionsCommand(int argc, char** /*argv*/) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: arbi-host functions [options]\n");
    return 2;
  }
  hostkit::Host host;
  AttachLogOutput(host);
  hostkit::PluginSession session(host);
  if (session.Load(Options().plugin_path) != 0) return 1;
  for (const hostkit::PluginFunction& function : session.functions()) {
    std::printf("%d\t%s\t%d\n", function.function_no, function.name.c_str(), function.version_stamp);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace arbihost
