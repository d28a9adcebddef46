/*
 * Copies through the error_code overload, so file-system failures come back as false, not as
 * exceptions.
 */
#include "port/file_copy.h"

#include <filesystem>

namespace port {

bool CopyFileOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace port
