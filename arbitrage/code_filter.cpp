/*
 * Parses the filter text once into sorted, distinct codes, so that each lookup is a binary search:
 * "b, a,,b" becomes a, b.
 */
#include "arbitrage/code_filter.h"

#include <algorithm>

namespace {

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

CodeFilter::CodeFilter(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view code = Trim(text.substr(start, comma - start));
    if (!code.empty()) codes_.emplace_back(code);
    start = comma + 1;
  }
  // The sort must come first: unique drops only equal neighbours, and the binary search in Selects
  // relies on the order.
  std::sort(codes_.begin(), codes_.end());
  codes_.erase(std::unique(codes_.begin(), codes_.end()), codes_.end());
}

bool CodeFilter::Selects(std::string_view underlying) const {
  return codes_.empty() || std::binary_search(codes_.begin(), codes_.end(), underlying);
}
