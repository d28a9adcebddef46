// The host's --log-file: lines appended to one file, which SIGHUP reopens (after an outside rotation
// moved it away) and which rotates itself by size: FILE -> FILE.1 -> ... -> FILE.KEEP, the oldest
// dropped. Any thread may write; lines never interleave.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "port/mutex.h"

namespace arbihost {

class LogFile {
 public:
  // `max_bytes` 0: never rotates. `keep`: rotated files kept (at least 1 when rotating).
  LogFile(std::string path, uint64_t max_bytes, int keep);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (appends to) the file. False when it cannot be opened.
  bool Open();
  // Appends `text` (one or more whole lines); rotates first when it would pass max_bytes. False when
  // nothing could be written (the caller may fall back to stderr).
  bool Write(const std::string& text);
  // Closes and opens the file again at its path. False when it cannot be opened (the old file stays).
  bool Reopen();
  const std::string& path() const { return path_; }

 private:
  bool OpenLocked() ARBI_REQUIRES(mutex_);
  void RotateLocked() ARBI_REQUIRES(mutex_);

  const std::string path_;
  const uint64_t max_bytes_;
  const int keep_;
  port::Mutex mutex_;
  std::FILE* file_ ARBI_GUARDED_BY(mutex_) = nullptr;
  uint64_t size_ ARBI_GUARDED_BY(mutex_) = 0;
};

}  // namespace arbihost
