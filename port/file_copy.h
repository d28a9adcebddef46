// Copying a file, replacing the target.
#pragma once

#include <string>

namespace port {

// Copies `from` over `to`. Answers true on success.
bool CopyFileOver(const std::string& from, const std::string& to);

}  // namespace port
