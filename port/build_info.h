// What this build is: the project version, the git revision it was built from and the build date,
// for --version lines and the plug-in's build report. ASCII only (the plug-in's texts are GBK).
#pragma once

#include <string>

namespace port {

const char* ProjectVersion();  // "1.0"
const char* GitRevision();     // short commit id, "-dirty" when the tree had changes; "unknown" outside git
const char* BuildDate();       // YYYY-MM-DD (UTC)

// "<program> 1.0 (git 93e962a1b2c3, built 2026-12-25)".
std::string VersionLine(const std::string& program);

}  // namespace port
