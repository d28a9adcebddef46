// Replacing a file's whole content so that a crash or a full disk never leaves it half written:
// the new text goes to a temporary file beside it, is flushed to disk, and is renamed over it.
#pragma once

#include <string>

// True when `path` was replaced by `text` (permission bits kept; a symbolic link is followed and
// its target replaced). False, with the file untouched, when the file cannot be opened for writing
// or any step fails.
bool ReplaceFileContents(const std::string& path, const std::string& text);

namespace config_file_testing {
// Makes ReplaceFileContents act as if the file could not be opened for writing (root can write
// read-only files, so tests cannot rely on permission bits).
void SetWriteOpenFailure(bool fail);
}  // namespace config_file_testing
