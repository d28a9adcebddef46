// The quote library's record: 512 bytes per contract in the quote table, read by the plug-in at the
// byte offsets below (little-endian doubles and int32s, no alignment). quotelink writes it, the
// plug-in's quote reader and the host's table service read it.
#pragma once

#include <cstddef>

namespace arbi::quote_record {

inline constexpr std::size_t kRecordSize = 512;
inline constexpr std::size_t kMaxCodeLength = 31;

// Bytes 0..47 are the sequence counter and the key (market, code), 48..55 the update time.
inline constexpr std::size_t kSequence = 0;
inline constexpr std::size_t kMarket = 8;
inline constexpr std::size_t kCode = 12;  // kMaxCodeLength + 1 bytes, zero-terminated
inline constexpr std::size_t kUpdateTime = 48;
inline constexpr std::size_t kKeyEnd = 48;  // bytes below this never change once a record is published

// The quote fields: the level-0 price, five bid and five ask prices (doubles), five bid and five ask
// volumes (int32s), each group starting at its offset.
inline constexpr std::size_t kLast = 182;
inline constexpr std::size_t kBidPrice = 274;
inline constexpr std::size_t kAskPrice = 354;
inline constexpr std::size_t kBidVolume = 434;
inline constexpr std::size_t kAskVolume = 474;
inline constexpr std::size_t kQuoteEnd = 494;  // one past the last ask volume

static_assert(kQuoteEnd == kAskVolume + 5 * 4 && kQuoteEnd <= kRecordSize);

}  // namespace arbi::quote_record
