// Strict conversions of a whole text to a number, for the CSV readers of the platform tools:
// the text must be a number from its first to its last character. The integer one is ParseWholeInt
// of port/int_text.h.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "port/int_text.h"  // ParseWholeInt

namespace port {

inline bool ParseWholeDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size();
}

}  // namespace port
