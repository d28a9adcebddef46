// The log writer's settings: the `log` section of if-config.xml in the working directory. The log
// writer reads them itself (the database layer reads the `db` section of the same file), and these
// readers never log through CQZLog.
#pragma once

#include <string>

// The performance-log switch of the `log` section.
struct PerfConfig {
  bool enabled = false;
  std::string file;
};

inline constexpr const char* kConfigFileName = "if-config.xml";

// <current directory>/if-config.xml.
std::string ConfigFilePath();

// Threshold from `log`/`loglevel`: 3 when the file cannot be read or lacks `log`/`loglevel`;
// `current` when there is no `if-config` root (none at all, or another name); else the value's
// leading integer (no digits: 0).
int ReadLogLevel(const std::string& path, int current);
// `peropen` "1" switches the performance log on with `perfile` (an empty name switches it off);
// other texts leave *perf as it was. An unreadable file leaves it and writes a line to stderr.
void ReadPerfConfig(const std::string& path, PerfConfig* perf);
// *test_path = `log`/`testpath`; an unreadable file leaves it and writes a line to stderr.
void ReadTestPath(const std::string& path, std::string* test_path);
