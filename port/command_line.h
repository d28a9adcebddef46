// What every command-line tool of the product shares: the exit codes and the --help / --version words.
#pragma once

#include <cstring>

namespace port {

// Exit codes of every tool: 0 done, 1 runtime failure, 2 usage error; `arbi-host once` adds 3 (the
// function answered an error reply).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitErrorReply = 3;

inline constexpr const char* kExitCodesHelp = "exit status: 0 done, 1 runtime failure, 2 usage error\n";

// True when one of argv[first..argc) is `long_name` or `short_name` (nullptr: none); a "--" ends the
// search, so values after it are never taken for the word.
inline bool HasWord(int argc, char** argv, int first, const char* long_name, const char* short_name = nullptr) {
  for (int i = first; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], long_name) == 0) return true;
    if (short_name != nullptr && std::strcmp(argv[i], short_name) == 0) return true;
  }
  return false;
}

inline bool AsksForHelp(int argc, char** argv, int first) { return HasWord(argc, argv, first, "--help", "-h"); }
inline bool AsksForVersion(int argc, char** argv, int first) { return HasWord(argc, argv, first, "--version"); }

}  // namespace port
