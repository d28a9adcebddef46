// One quote record as a NATS message: the quotes CSV columns in a compact little-endian binary form,
// published under "<prefix>.<market>.<code>" (prefix "md" by default, so "md.>" takes every quote).
//
//   offset  size  field
//   0       2     "Q1" (format and version)
//   2       1     market_no (its first character, '1' Shanghai, '2' Shenzhen)
//   3       1     n = length of stock_code, 1..31
//   4       n     stock_code (bytes as in the CSV)
//   4+n     8     last_price                       IEEE-754 double
//   12+n    40    bid_price1..5                    doubles
//   52+n    40    ask_price1..5                    doubles
//   92+n    20    bid_volume1..5                   int32
//   112+n   20    ask_volume1..5                   int32
//   132+n   8     update time, epoch nanoseconds   int64 (0: the receiver stamps its own time)
//   total 140 + n bytes
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/quotelink/quote_record.h"

namespace quotelink {

inline constexpr std::string_view kQuoteSubjectPrefix = "md";

// The message of `quote` (its update_time_ns as given). Empty when the code is empty or too long.
std::string EncodeQuoteMessage(const QuoteUpdate& quote);

// False with *error set for anything but a well-formed message (size, tag, code, a price that is not
// a finite number).
bool DecodeQuoteMessage(std::string_view message, QuoteUpdate* quote, std::string* error);

// "<prefix>.<market>.<code>" with the code made a valid subject token.
std::string QuoteSubject(std::string_view prefix, const QuoteUpdate& quote);

}  // namespace quotelink
