// Running a program without a shell, its stdout and stderr read through one pipe.
#pragma once

#include <string>
#include <vector>

namespace port {

struct ChildResult {
  int start_error = 0;   // errno when the program could not be started, else 0
  int exit_code = -1;    // exit status, or -1 when it did not exit normally
  std::string output;    // stdout and stderr, interleaved as written
};

// Runs argv[0] (looked up in PATH) with the arguments argv[1..] and waits for it to end.
ChildResult RunAndCapture(const std::vector<std::string>& argv);

}  // namespace port
