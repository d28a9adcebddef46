// Test double of the host for registry tests: a root interface that answers the pack service and a
// log service recording every line, installed into the plug-in's bindings for one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "plugin/host_interfaces/log_service.h"
#include "plugin/host_interfaces/pack.h"

struct LoggedLine {
  int level;
  std::string text;  // GBK, as the plug-in wrote it
};

class TestHost {
 public:
  // Installs the host into the process's HostServices and lowers the log threshold to Debug.
  TestHost();
  // Clears the bindings again.
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  std::vector<LoggedLine> Lines() const;
  bool Logged(int level, const std::string& text) const;
  // Lines at `level` (Debug 0 .. Error 3) in order.
  std::vector<std::string> LinesAt(int level) const;
  void ClearLines();

  void Record(int level, std::string text);
  IPackService* PackService() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};
