// arbi-host: the application server that loads the plug-in and runs its functions.
//   arbi-host COMMAND [--plugin PATH] [--workdir DIR] [--log-file FILE] [--log-level L] ARGS...
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/commands.h"
#include "platform/host/host_options.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: arbi-host COMMAND [options] [args]\n"
               "commands:\n"
               "  functions                    list the plug-in's business functions\n"
               "  once FUNC [key[:T]=value...] call FUNC once and print the reply as JSON\n"
               "  serve [--listen HOST:PORT]   serve the HTTP API and the dashboard\n"
               "  demo-data DIR                write a demonstration working directory\n"
               "options (every command):\n"
               "  --plugin PATH      the plug-in (default ../lib/libarbimonitor.so beside arbi-host)\n"
               "  --workdir DIR      change to DIR before loading the plug-in\n"
               "  --log-file FILE    append log lines to FILE instead of stderr\n"
               "  --log-level LEVEL  debug, info, warn or error (default debug)\n"
               "  --risk-free-rate R the rate of the table service 5016's Black-Scholes figures (default 0.02)\n");
}

std::string DefaultPluginPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libarbimonitor.so";
  return (self.parent_path() / ".." / "lib" / "libarbimonitor.so").lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage();
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  arbihost::HostOptions options;
  std::string error;
  if (!arbihost::TakeHostOptions(args, &options, &error)) {
    std::fprintf(stderr, "arbi-host: %s\n", error.c_str());
    return 2;
  }
  std::error_code ec;
  options.plugin_path = options.plugin_path.empty()
                            ? DefaultPluginPath()
                            : std::filesystem::absolute(options.plugin_path, ec).string();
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
  Usage();
  return 2;
}
