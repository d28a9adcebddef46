/*
 * Fills a temporary sibling with the new text and renames it over the old name, so a reader finds
 * either the old content or the new one whole. The existing file is opened first, both to prove it
 * writable and to learn the mode and owner the sibling takes over. A failure after the sibling
 * exists removes it again.
 */
#include "database/config_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::atomic<bool> g_fail_write_open{false};

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A short write resumes at `done`: if 4 of 10 bytes went out, the next call offers the other
    // 6.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace config_file_testing {
void SetWriteOpenFailure(bool fail) { g_fail_write_open.store(fail); }
}  // namespace config_file_testing

bool ReplaceFileContents(const std::string& path, const std::string& text) {
  if (g_fail_write_open.load()) return false;

  std::string target = path;
  char resolved[PATH_MAX];
  // Renaming onto a symbolic link would replace the link itself, so the real path is used from
  // here on.
  if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;

  // The file itself must be writable, as an in-place rewrite would require.
  int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (probe < 0) return false;
  struct stat old_stat;
  bool have_stat = ::fstat(probe, &old_stat) == 0;
  ::close(probe);
  if (!have_stat) return false;

  const std::string dir = DirectoryOf(target);
  // Same directory as the target, because rename cannot cross file systems.
  std::string temp = target + ".tmpXXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;

  bool ok = WriteAll(fd, text);
  ok = ok && ::fchmod(fd, old_stat.st_mode & 07777) == 0;
  if (ok && ::fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0) {
    // Keeping the owner is best effort (only root may give a file away).
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(dir);
  return true;
}
