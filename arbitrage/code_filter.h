// CodeFilter: the underlyings one ArbitrageMonitor request watches, from its code_filter text (a
// comma-separated list of underlying codes, blanks around a code ignored; no code at all means every
// underlying). It belongs to the request, so requests with different filters never affect each other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CodeFilter {
 public:
  // Every underlying.
  CodeFilter() = default;
  explicit CodeFilter(std::string_view text);

  // True when the filter names no code, so every underlying is watched.
  bool all() const { return codes_.empty(); }
  // Whether contracts on `underlying` (their target_report_code) are watched.
  bool Selects(std::string_view underlying) const;

  // The distinct codes in byte order (empty for every underlying); equal filters have equal codes.
  const std::vector<std::string>& codes() const { return codes_; }
  bool operator==(const CodeFilter& other) const { return codes_ == other.codes_; }

 private:
  std::vector<std::string> codes_;
};
