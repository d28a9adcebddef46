// arbi-host: the application server that loads the plug-in and runs its functions.
//   arbi-host COMMAND [--plugin PATH] [--workdir DIR] [--log-file FILE] [--log-level L] ARGS...
// Exit codes: 0 done, 1 runtime failure, 2 usage error, 3 (once) an error reply.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/host_options.h"
#include "platform/host/thread_caches.h"
#include "port/build_info.h"
#include "port/command_line.h"

namespace {

std::string DefaultPluginPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libarbimonitor.so";
  return (self.parent_path() / ".." / "lib" / "libarbimonitor.so").lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    arbihost::PrintCommandHelp("", stderr);
    return port::kExitUsage;
  }
  // "arbi-host --help", "arbi-host COMMAND --help", and --version anywhere: answered before anything
  // else is looked at, so that they work with any other words beside them.
  std::string help_of;
  for (int i = 1; i < argc && help_of.empty(); ++i) {
    if (arbihost::IsCommand(argv[i])) help_of = argv[i];
  }
  if (port::AsksForHelp(argc, argv, 1)) {
    arbihost::PrintCommandHelp(help_of, stdout);
    return port::kExitOk;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  arbihost::HostOptions options;
  std::string error;
  const bool options_ok = arbihost::TakeHostOptions(args, &options, &error);
  std::error_code ec;
  options.plugin_path = options.plugin_path.empty()
                            ? DefaultPluginPath()
                            : std::filesystem::absolute(options.plugin_path, ec).string();
  if (port::AsksForVersion(argc, argv, 1)) {
    std::printf("%s\n", port::VersionLine("arbi-host").c_str());
    arbihost::PrintPluginBuild(options.plugin_path, stdout);
    return port::kExitOk;
  }
  if (!options_ok) {
    std::fprintf(stderr, "arbi-host: %s\n", error.c_str());
    return port::kExitUsage;
  }
  // Before anything else runs and while relative paths still mean what they meant to the caller.
  if (!args.empty() && args[0] == "serve") arbihost::RestartWithoutThreadCaches(argv);
  if (!options.log_file.empty()) options.log_file = std::filesystem::absolute(options.log_file, ec).string();
  if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0) {
    std::fprintf(stderr, "arbi-host: cannot change to %s: %s\n", options.workdir.c_str(), std::strerror(errno));
    return 1;
  }
  arbihost::SetOptions(options);

  std::vector<char*> command_argv;
  for (std::string& arg : args) command_argv.push_back(arg.data());
  command_argv.push_back(nullptr);
  int command_argc = static_cast<int>(args.size());
  const std::string command = args.empty() ? "" : args[0];
  try {
    if (command == "functions") return arbihost::RunFunctionsCommand(command_argc, command_argv.data());
    if (command == "once") return arbihost::RunOnceCommand(command_argc, command_argv.data());
    if (command == "serve") return arbihost::RunServeCommand(command_argc, command_argv.data());
    if (command == "demo-data") return arbihost::RunDemoDataCommand(command_argc, command_argv.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arbi-host: %s failed: %s\n", command.c_str(), e.what());
    return 1;
  }
  std::fprintf(stderr, "arbi-host: unknown command '%s'\n", command.c_str());
  arbihost::PrintCommandHelp("", stderr);
  return port::kExitUsage;
}
