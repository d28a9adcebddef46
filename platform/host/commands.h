// The sub-commands of arbi-host. Each answers the process exit code.
#pragma once

#include <cstdio>
#include <string>

namespace arbihost {

struct HostOptions;

int RunFunctionsCommand(int argc, char** argv);   // arbi-host functions
int RunOnceCommand(int argc, char** argv);        // arbi-host once FUNC ...
int RunServeCommand(int argc, char** argv);       // arbi-host serve ...
int RunDemoDataCommand(int argc, char** argv);    // arbi-host demo-data DIR

// "plug-in: BUILD (GetLibVersion STAMP)" for the plug-in at `path`, loaded but not started; a line
// saying why when it cannot be loaded. Part of --version.
void PrintPluginBuild(const std::string& path, std::FILE* out);

}  // namespace arbihost
