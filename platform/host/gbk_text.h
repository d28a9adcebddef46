// GBK -> UTF-8 for everything a person or a JSON reader sees (log lines, reply texts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hostkit {

// Converts GBK bytes to UTF-8; ASCII passes unchanged, a byte sequence that is not GBK becomes
// U+FFFD. Any thread may call it.
std::string GbkToUtf8(std::string_view gbk);

// The reverse, for texts typed by a person (command-line values, JSON fields); characters GBK
// cannot hold become '?'.
std::string Utf8ToGbk(std::string_view utf8);

// Converters open now, of both directions (shared by all threads; for tests).
std::size_t OpenGbkConverters();

}  // namespace hostkit
