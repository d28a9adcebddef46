// The two integer readings of a text used across the code. Both take the C library's view of where a
// number starts: blanks (space, \t, \n, \v, \f, \r), an optional sign, then decimal digits.
//   LeadingInt64 / LeadingInt: the leading-digits reading (what strtoll and atoi do, never undefined):
//     digits up to the first non-digit; no digits gives 0; a value beyond the type saturates.
//   ParseWholeInt64 / ParseWholeInt: the strict reading: at least one digit, nothing after the digits,
//     the value within [min, max]; otherwise false and *out untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace port {

namespace int_text_detail {

struct Reading {
  int64_t value = 0;       // saturated at the int64 limits
  bool overflow = false;   // the digits went beyond int64
  std::size_t digits = 0;  // how many digits were read
  std::size_t end = 0;     // position after the last digit
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline Reading Read(std::string_view text) {
  Reading r;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number: its range holds INT64_MIN.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  const std::size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (r.overflow) continue;
    if (value < (kMin + digit) / 10) {
      r.overflow = true;
    } else {
      value = value * 10 - digit;
    }
  }
  r.digits = i - first;
  r.end = i;
  if (!negative && value == kMin) r.overflow = true;
  if (r.overflow) {
    r.value = negative ? kMin : std::numeric_limits<int64_t>::max();
  } else {
    r.value = negative ? value : -value;
  }
  return r;
}

template <class T>
T Clamp(int64_t value) {
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  if (value < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  return static_cast<T>(value);
}

}  // namespace int_text_detail

inline int64_t LeadingInt64(std::string_view text) { return int_text_detail::Read(text).value; }
inline int LeadingInt(std::string_view text) { return int_text_detail::Clamp<int>(LeadingInt64(text)); }
// Null reads as a text without digits.
inline int64_t LeadingInt64(const char* text) { return text == nullptr ? 0 : LeadingInt64(std::string_view(text)); }
inline int LeadingInt(const char* text) { return text == nullptr ? 0 : LeadingInt(std::string_view(text)); }

inline bool ParseWholeInt64(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  const int_text_detail::Reading r = int_text_detail::Read(text);
  if (r.digits == 0 || r.end != text.size() || r.overflow || r.value < min || r.value > max) return false;
  *out = r.value;
  return true;
}

inline bool ParseWholeInt(std::string_view text, int32_t* out) {
  int64_t value = 0;
  if (!ParseWholeInt64(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &value)) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

}  // namespace port
