/*
 * Turns a request path into the content of a file under the web root. WebFileAnswer first refuses
 * paths by their text alone, then resolves links in both the root and the file and compares the
 * results, so a link is judged by where it leads. Most refusals share one 404 answer, which does
 * not tell a missing file from a forbidden one.
 */
#include "platform/host/web_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace arbihost {

namespace {

namespace fs = std::filesystem;

// True when every segment of `relative` ("a/b.js") is a plain, visible name.
bool PlainSegments(const std::string& relative) {
  if (relative.empty()) return false;
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash is noticed: "js/" has size 3, and the round
  // with start 3 sees an empty segment and refuses it.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string segment = relative.substr(start, end - start);
    // The leading dot covers ".", ".." and hidden names at once.
    if (segment.empty() || segment[0] == '.') return false;
    start = end + 1;
  }
  return true;
}

// Compares whole path components, not characters, so /srv/web2/a is not inside /srv/web. The root
// itself does not count as inside: the file must have at least one component more.
bool Inside(const fs::path& root, const fs::path& file) {
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();
}

}  // namespace

std::string ContentTypeFor(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Type {
    const char* ext;
    const char* type;
  };
  static const Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},       {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},   {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},         {"json", "application/json"},
      {"svg", "image/svg+xml"},                   {"png", "image/png"},
      {"jpg", "image/jpeg"},                      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                       {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},                    {"woff", "font/woff"},
      {"txt", "text/plain; charset=utf-8"},       {"md", "text/plain; charset=utf-8"},
      {"map", "application/json"},                {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
  };
  for (const Type& t : kTypes) {
    if (ext == t.ext) return t.type;
  }
  return "application/octet-stream";
}

WebAnswer WebFileAnswer(const std::string& web_root, const std::string& path) {
  const WebAnswer not_found = JsonError(404, "not found");
  if (web_root.empty()) return JsonError(404, "no dashboard folder (see --web-root)");
  if (path.empty() || path[0] != '/') return not_found;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return not_found;
  const std::string relative = path == "/" ? "index.html" : path.substr(1);
  if (!PlainSegments(relative)) return not_found;

  std::error_code ec;
  // The root is resolved as well; otherwise a root reached through a link would never match the
  // resolved file. A root that does not exist sets ec.
  const fs::path root = fs::canonical(web_root, ec);
  if (ec) return not_found;
  // Symbolic links are followed, but what they lead to must still lie inside the root.
  const fs::path file = fs::canonical(root / relative, ec);
  if (ec || !Inside(root, file) || !fs::is_regular_file(file, ec)) return not_found;

  std::ifstream in(file, std::ios::binary);
  if (!in) return not_found;
  WebAnswer answer;
  // The type follows the name of the resolved file, not the name of a link that led to it.
  answer.content_type = ContentTypeFor(file.filename().string());
  answer.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return JsonError(500, "cannot read " + relative);
  return answer;
}

}  // namespace arbihost
