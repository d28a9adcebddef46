// The help text of arbi-host and of each of its commands, printed by --help (stdout, exit 0) and after a
// usage error (stderr, exit 2).
#pragma once

#include <cstdio>
#include <string>

namespace arbihost {

// The help of `command` ("" for arbi-host itself); false (nothing printed) for an unknown command.
bool PrintCommandHelp(const std::string& command, std::FILE* out);

// True for the names of arbi-host's commands.
bool IsCommand(const std::string& word);

}  // namespace arbihost
