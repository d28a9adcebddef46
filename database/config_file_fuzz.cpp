// libFuzzer target: any if-config.xml is read or refused without a crash (deep nesting and huge
// files included), by the database reader (which may rewrite it) and the log readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "database/config_file.h"
#include "runtime/qz_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/config_file_fuzz_" + std::to_string(getpid()) + ".xml";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ReadLogLevel(path, 1);
  PerfConfig perf;
  ReadPerfConfig(path, &perf);
  std::string test_path;
  ReadTestPath(path, &test_path);
  DbConfig db;
  ReadDbConfig(path, &db, CQZLog::Instance());
  return 0;
}
