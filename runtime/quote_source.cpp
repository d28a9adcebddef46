#include "runtime/quote_source.h"

#include <atomic>
#include <cstring>

#include "runtime/hq_reader.h"

namespace {
std::atomic<QuoteSource*> g_test_source{nullptr};
}  // namespace

void DecodeQuoteSnapshot(const void* record, QuoteSnapshot* out) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::memcpy(&out->last, bytes + quote_layout::kLastOffset, sizeof(out->last));
  std::memcpy(out->bid, bytes + quote_layout::kBidPriceOffset, sizeof(out->bid));
  std::memcpy(out->ask, bytes + quote_layout::kAskPriceOffset, sizeof(out->ask));
  std::memcpy(out->bid_volume, bytes + quote_layout::kBidVolumeOffset, sizeof(out->bid_volume));
  std::memcpy(out->ask_volume, bytes + quote_layout::kAskVolumeOffset, sizeof(out->ask_volume));
}

QuoteSource* CurrentQuoteSource() {
  QuoteSource* source = g_test_source.load(std::memory_order_acquire);
  return source != nullptr ? source : CHQReader::Instance();
}

bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) {
  return CurrentQuoteSource()->ReadQuote(market, code, out);
}

void SetQuoteSourceForTest(QuoteSource* source) { g_test_source.store(source, std::memory_order_release); }
