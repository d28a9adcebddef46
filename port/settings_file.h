// Reading a small settings file (if-config.xml) into memory with limits checked before any parser
// sees it: the XML parser recurses once per nesting level and its printer indents once per level,
// so a hostile file nested thousands deep would overflow the stack or print gigabytes.
#pragma once

#include <string>
#include <vector>

namespace port {

inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;
inline constexpr int kMaxSettingsFileDepth = 32;

// The deepest element nesting of `text`, counted on tags alone (comments, declarations, CDATA
// sections and processing instructions skipped); counting stops once past `limit`.
int XmlNestingDepth(const std::vector<char>& text, int limit);

// Reads the whole file into *bytes. False with *why when it cannot be opened or read, is larger than
// kMaxSettingsFileBytes, or is nested deeper than kMaxSettingsFileDepth.
bool ReadSettingsFile(const std::string& path, std::vector<char>* bytes, std::string* why);

}  // namespace port
