// The dashboard's static files: any regular file under the web root, with its content type.
#pragma once

#include <string>

#include "platform/host/web_answer.h"

namespace arbihost {

// The file at `path` (the request target's path, percent-decoded once, starting with "/") under
// `web_root`; "/" is index.html. 404 for anything that is not a regular file inside the root: a
// "." or ".." segment, a name starting with "." (hidden files), a backslash or NUL, a directory, a
// symbolic link leading outside, an empty root. Any thread may call it.
WebAnswer WebFileAnswer(const std::string& web_root, const std::string& path);

// The content type of a file name by its extension (text types with charset=utf-8);
// application/octet-stream for an unknown one.
std::string ContentTypeFor(const std::string& name);

}  // namespace arbihost
