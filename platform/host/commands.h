// The sub-commands of arbi-host. Each answers the process exit code.
#pragma once

namespace arbihost {

struct HostOptions;

int RunFunctionsCommand(int argc, char** argv);   // arbi-host functions
int RunOnceCommand(int argc, char** argv);        // arbi-host once FUNC ...
int RunServeCommand(int argc, char** argv);       // arbi-host serve ...
int RunDemoDataCommand(int argc, char** argv);    // arbi-host demo-data DIR

}  // namespace arbihost
