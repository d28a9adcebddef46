/*
 * Appends text to a log file and shifts the file aside when the next write would pass the size
 * limit. Public calls take the mutex and then use the Locked helpers, which expect it to be held.
 * `size_` follows the open stream and decides when to rotate.
 */
#include "platform/host/log_file.h"
#include "port/mutex.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace arbihost {

LogFile::LogFile(std::string path, uint64_t max_bytes, int keep)
    : path_(std::move(path)), max_bytes_(max_bytes), keep_(keep < 1 ? 1 : keep) {}

LogFile::~LogFile() {
  port::MutexLock lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
}

bool LogFile::Open() {
  port::MutexLock lock(mutex_);
  return OpenLocked();
}

bool LogFile::OpenLocked() {
  // The new stream is opened before the old one is closed, so a failure leaves the old stream and
  // its size in use.
  std::FILE* file = std::fopen(path_.c_str(), "a");
  if (file == nullptr) return false;
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  struct stat info {};
  size_ = fstat(fileno(file_), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

bool LogFile::Reopen() {
  port::MutexLock lock(mutex_);
  return OpenLocked();
}

void LogFile::RotateLocked() {
  std::error_code ec;
  namespace fs = std::filesystem;
  fs::remove(path_ + "." + std::to_string(keep_), ec);
  // Goes from the highest number down, so each target name is already free: with keep 3, .2 moves
  // to .3 before .1 moves to .2.
  for (int n = keep_ - 1; n >= 1; --n) {
    const std::string from = path_ + "." + std::to_string(n);
    if (fs::exists(from, ec)) fs::rename(from, path_ + "." + std::to_string(n + 1), ec);
  }
  fs::rename(path_, path_ + ".1", ec);
  OpenLocked();  // a fresh file; on failure the old stream (now FILE.1) takes the lines
}

bool LogFile::Write(const std::string& text) {
  port::MutexLock lock(mutex_);
  if (file_ == nullptr && !OpenLocked()) return false;
  // An empty file is never rotated, so a text longer than the limit is still written whole.
  if (max_bytes_ > 0 && size_ > 0 && size_ + text.size() > max_bytes_) RotateLocked();
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
  size_ += written;
  return written == text.size();
}

}  // namespace arbihost
