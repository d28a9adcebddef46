// Environment and working directory.
#pragma once

#include <optional>
#include <string>

namespace port {

// The variable's value, or nullopt when unset.
std::optional<std::string> GetEnv(const char* name);

// The variable's value, or `fallback` when unset or empty.
std::string GetEnvOr(const char* name, const std::string& fallback);

// The process's current directory ("" when it cannot be read).
std::string CurrentDirectory();

}  // namespace port
