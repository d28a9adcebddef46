// The quote library's record: 512 bytes per contract in the quote table, read by the plug-in at the
// byte offsets below (little-endian doubles and int32s, no alignment). quotelink writes it, the
// plug-in's quote reader and the host's table service read it.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The quote fields of a record, decoded. A price of 0 means no order there.
struct QuoteFields {
  double last = 0.0;  // level-0 price
  double bid[5] = {};
  double ask[5] = {};
  int32_t bid_volume[5] = {};
  int32_t ask_volume[5] = {};
};

// One quote of a batch read (getRealHqBatch): the contract's market (the first character of its
// market text) and code, and what the library noted when it last read this key: `hint`, where the
// record was (0: not yet), and `sequence` and `update_time`, which write of it was read. The caller
// keeps its keys, notes included, from one batch to the next; a note that no longer fits is ignored
// and the record looked up and read again. A caller that drops an answer it was given clears the
// key's notes (a key of its own, value-initialised, has none).
struct QuoteKey {
  const char* code = nullptr;
  int32_t market = 0;
  uint32_t hint = 0;
  uint64_t sequence = 0;
  int64_t update_time = 0;
};

// The answers of a batch read, one per key.
inline constexpr unsigned char kQuoteMissing = 0;    // no quote (out untouched)
inline constexpr unsigned char kQuoteRead = 1;       // out filled
inline constexpr unsigned char kQuoteUnchanged = 2;  // the very write read last for this key (out untouched)

}  // namespace arbi::quote_record
