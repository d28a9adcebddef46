/*
 * Parses the --shard list and narrows the code filter of a request to it. Both lists pass through
 * SplitCodes, whose sorted, unique result is what the intersection in ShardedCodeFilter relies on.
 */
#include "platform/host/shard_filter.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace arbihost {

namespace {

// Trims blanks and drops empty pieces: " B, A,,B" gives A and B.
std::vector<std::string> SplitCodes(const std::string& text) {
  std::set<std::string> codes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string code = text.substr(start, end - start);
    const size_t first = code.find_first_not_of(" \t");
    const size_t last = code.find_last_not_of(" \t");
    if (first != std::string::npos) codes.insert(code.substr(first, last - first + 1));
    start = end + 1;
  }
  return {codes.begin(), codes.end()};
}

}  // namespace

bool ParseShard(const std::string& text, std::vector<std::string>* codes, std::string* error) {
  std::vector<std::string> parsed = SplitCodes(text);
  if (parsed.empty()) {
    *error = "--shard names no underlying";
    return false;
  }
  for (const std::string& code : parsed) {
    for (char c : code) {
      // The cast is needed because isalnum is undefined for negative char values.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') {
        *error = "--shard: '" + code + "' is not an underlying code";
        return false;
      }
    }
  }
  *codes = std::move(parsed);
  return true;
}

std::string ShardedCodeFilter(const std::string& request_filter, const std::vector<std::string>& shard) {
  const std::vector<std::string> wanted = SplitCodes(request_filter);
  std::vector<std::string> selected;
  if (wanted.empty()) {
    selected = shard;
  } else {
    // Both ranges must be sorted. A request for "C,A" on the shard A,B leaves "A".
    std::set_intersection(wanted.begin(), wanted.end(), shard.begin(), shard.end(), std::back_inserter(selected));
  }
  // An empty filter means no restriction, so an empty overlap needs its own marker.
  if (selected.empty()) return kNoUnderlying;
  std::string out;
  for (const std::string& code : selected) out += (out.empty() ? "" : ",") + code;
  return out;
}

void ApplyShard(int function_no, const std::vector<std::string>& shard, std::vector<arbi::pack::RequestField>* fields) {
  // An empty shard means all underlyings; further down it would select none.
  if (function_no != 9701 || shard.empty()) return;
  for (arbi::pack::RequestField& field : *fields) {
    if (field.name != "code_filter") continue;
    field.value = ShardedCodeFilter(field.value, shard);
    field.type = 'S';
    return;
  }
  // Without a filter field the request would cover every underlying, so the shard is added.
  fields->push_back({"code_filter", 'S', ShardedCodeFilter("", shard)});
}

}  // namespace arbihost
