/*
 * Copies quotes between QuoteUpdate and the flat record image in host byte order. Encoding skips
 * the key and the sequence counter, so an image decodes to a full quote only once its key has been
 * written separately.
 */
#include "platform/quotelink/quote_record.h"

#include <cstring>

namespace quotelink {

void EncodeQuoteFields(const QuoteUpdate& update, unsigned char* image) {
  std::memcpy(image + offsets::kUpdateTime, &update.update_time_ns, sizeof(update.update_time_ns));
  std::memcpy(image + offsets::kLast, &update.last, sizeof(update.last));
  // Arrays are copied whole: five 8-byte prices from byte 274 end before 314. As 274 is not a
  // multiple of 8, memcpy avoids a misaligned access.
  std::memcpy(image + offsets::kBidPrice, update.bid, sizeof(update.bid));
  std::memcpy(image + offsets::kAskPrice, update.ask, sizeof(update.ask));
  std::memcpy(image + offsets::kBidVolume, update.bid_volume, sizeof(update.bid_volume));
  std::memcpy(image + offsets::kAskVolume, update.ask_volume, sizeof(update.ask_volume));
}

QuoteUpdate DecodeRecord(const unsigned char* image) {
  QuoteUpdate q;
  int32_t market = 0;
  std::memcpy(&market, image + offsets::kMarket, sizeof(market));
  q.market = market;
  // One zeroed byte more than is copied, so a code of full length still ends in a terminator.
  char code[kMaxCodeLength + 1] = {};
  std::memcpy(code, image + offsets::kCode, kMaxCodeLength);
  q.code = code;
  std::memcpy(&q.update_time_ns, image + offsets::kUpdateTime, sizeof(q.update_time_ns));
  std::memcpy(&q.last, image + offsets::kLast, sizeof(q.last));
  std::memcpy(q.bid, image + offsets::kBidPrice, sizeof(q.bid));
  std::memcpy(q.ask, image + offsets::kAskPrice, sizeof(q.ask));
  std::memcpy(q.bid_volume, image + offsets::kBidVolume, sizeof(q.bid_volume));
  std::memcpy(q.ask_volume, image + offsets::kAskVolume, sizeof(q.ask_volume));
  return q;
}

uint64_t RecordSequence(const unsigned char* image) {
  uint64_t seq = 0;
  std::memcpy(&seq, image + offsets::kSequence, sizeof(seq));
  return seq;
}

}  // namespace quotelink
