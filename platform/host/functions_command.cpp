// arbi-host functions: loads the plug-in, prints its build, then lists its registered business
// functions (number, name, version stamp), one a line, tab-separated.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/host_options.h"
#include "port/command_line.h"

namespace arbihost {

namespace {

void PrintBuild(const hostkit::PluginSession& session, const std::string& path, std::FILE* out) {
  const std::string build = session.build_info().empty() ? path + " (no build report)" : session.build_info();
  std::fprintf(out, "# plug-in: %s (GetLibVersion %s)\n", build.c_str(), session.lib_version().c_str());
}

}  // namespace

void PrintPluginBuild(const std::string& path, std::FILE* out) {
  hostkit::Host host;
  hostkit::PluginSession session(host);
  // Reading the registry wakes the plug-in's log writer, which reports a missing if-config.xml on
  // stderr: nothing a version line needs, so stderr is parked on /dev/null for the load.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  const int loaded = session.Load(path);
  std::fflush(stderr);
  if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
  if (saved >= 0) close(saved);
  if (null >= 0) close(null);
  if (loaded != 0) {
    std::fprintf(out, "# plug-in: not loaded (%s)\n", session.error().c_str());
    return;
  }
  PrintBuild(session, path, out);
}

int RunFunctionsCommand(int argc, char** /*argv*/) {
  if (argc > 1) {
    PrintCommandHelp("functions", stderr);
    return port::kExitUsage;
  }
  hostkit::Host host;
  AttachLogOutput(host);
  hostkit::PluginSession session(host);
  if (session.Load(Options().plugin_path) != 0) return port::kExitFailure;
  PrintBuild(session, Options().plugin_path, stdout);
  for (const hostkit::PluginFunction& function : session.functions()) {
    std::printf("%d\t%s\t%d\n", function.function_no, function.name.c_str(), function.version_stamp);
  }
  std::fflush(stdout);
  return port::kExitOk;
}

}  // namespace arbihost
