/*
 * Copies quote fields out of a raw record by byte offset and answers a batch read by asking for
 * one quote at a time.
 */
#include "runtime/quote_source.h"

#include <cstring>

void DecodeQuoteSnapshot(const void* record, QuoteSnapshot* out) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::memcpy(&out->last, bytes + arbi::quote_record::kLast, sizeof(out->last));
  std::memcpy(out->bid, bytes + arbi::quote_record::kBidPrice, sizeof(out->bid));
  std::memcpy(out->ask, bytes + arbi::quote_record::kAskPrice, sizeof(out->ask));
  std::memcpy(out->bid_volume, bytes + arbi::quote_record::kBidVolume, sizeof(out->bid_volume));
  std::memcpy(out->ask_volume, bytes + arbi::quote_record::kAskVolume, sizeof(out->ask_volume));
}

void QuoteSource::ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found) {
  for (size_t i = 0; i < count; ++i) {
    const char market[2] = {static_cast<char>(keys[i].market), '\0'};
    // A local takes the read, so out[i] stays as it was when ReadQuote answers false, whatever an
    // override wrote.
    QuoteSnapshot quote;
    const bool quoted = ReadQuote(market, keys[i].code, &quote);
    if (quoted) out[i] = quote;
    found[i] = quoted ? 1 : 0;
  }
}
