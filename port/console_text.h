// The plug-in's own lines to stderr (when logging cannot be used): its texts are GBK, a person's
// terminal reads UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace port {

// `gbk` as UTF-8 when `to_terminal`, else the bytes unchanged (files and pipes keep the plug-in's
// GBK). A byte sequence that is not GBK is passed through as it is.
std::string ConsoleText(const std::string& gbk, bool to_terminal);

// Writes `gbk` and a line end to `out`, converted when `out` is a terminal.
void WriteConsoleLine(std::FILE* out, const char* gbk);

}  // namespace port
