/*
 * Loads a settings file into memory and refuses it when it is too large or too deeply nested. The
 * size is checked first, so the nesting scan runs only on a bounded buffer.
 */
#include "port/settings_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace port {

int XmlNestingDepth(const std::vector<char>& text, int limit) {
  int depth = 0;
  int deepest = 0;
  const std::string_view all(text.data(), text.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '<') continue;
    const std::string_view rest = all.substr(i);
    std::size_t end = std::string_view::npos;
    if (rest.substr(0, 4) == "<!--") {
      // The search starts after the opener, so its own dashes cannot end the comment.
      end = all.find("-->", i + 4);
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      end = all.find("]]>", i + 9);
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      end = all.find('>', i + 2);
    } else if (rest.substr(0, 2) == "</") {
      --depth;
      end = all.find('>', i + 2);
    } else {
      end = all.find('>', i + 1);
      // A self-closing tag adds no level: <a><b/></a> gives 1.
      if (end != std::string_view::npos && all[end - 1] != '/') {
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) return deepest;
      }
    }
    if (end == std::string_view::npos) break;
    // The loop's increment then resumes just past the closing bracket, so markup inside a comment
    // or CDATA section is not counted.
    i = end;
  }
  return deepest;
}

bool ReadSettingsFile(const std::string& path, std::vector<char>* bytes, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open";
    return false;
  }
  bytes->clear();
  std::istreambuf_iterator<char> it(in);
  const std::istreambuf_iterator<char> end;
  // Reads at most one byte over the limit, which tells a file of exactly 1048576 bytes from a
  // larger one.
  for (; it != end && bytes->size() <= kMaxSettingsFileBytes; ++it) bytes->push_back(*it);
  if (in.bad()) {
    *why = "cannot read";
    return false;
  }
  if (bytes->size() > kMaxSettingsFileBytes) {
    *why = "larger than 1 MiB";
    return false;
  }
  if (XmlNestingDepth(*bytes, kMaxSettingsFileDepth) > kMaxSettingsFileDepth) {
    *why = "nested deeper than 32 levels";
    return false;
  }
  return true;
}

}  // namespace port
