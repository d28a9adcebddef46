/*
 * Copies environment values and the working directory into strings the caller owns, so later
 * changes to the environment do not affect them.
 */
#include "port/env.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace port {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string GetEnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  // Fails, for example, when the directory has been removed.
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

}  // namespace port
