// One contract's quote as the writer supplies it, and its 512-byte record image in the quote table.
// The image puts the level-0 price at byte 182, bid/ask prices at 274/354 and volumes at 434/474.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "arbi/quote_record_layout.h"

namespace quotelink {

inline constexpr size_t kRecordSize = arbi::quote_record::kRecordSize;
inline constexpr size_t kRecordWords = kRecordSize / 8;
inline constexpr size_t kMaxCodeLength = arbi::quote_record::kMaxCodeLength;

// Byte offsets inside a record (the layout the plug-in reads).
namespace offsets = arbi::quote_record;

struct QuoteUpdate {
  int market = 0;  // the first character of the market text, e.g. '1'
  std::string code;
  double last = 0.0;
  double bid[5] = {};
  double ask[5] = {};
  int32_t bid_volume[5] = {};
  int32_t ask_volume[5] = {};
  int64_t update_time_ns = 0;  // 0: the writer stamps the current time
};

// Writes the quote fields and the update time of `update` into `image` (kRecordSize bytes);
// the key bytes are left alone.
void EncodeQuoteFields(const QuoteUpdate& update, unsigned char* image);

// Reads a record image back (key, quote fields, update time).
QuoteUpdate DecodeRecord(const unsigned char* image);

// Sequence counter of an image (even: a complete record).
uint64_t RecordSequence(const unsigned char* image);

}  // namespace quotelink
