#include "runtime/quote_source.h"

#include <atomic>
#include <cstring>

#include "runtime/hq_reader.h"

namespace {
std::atomic<QuoteSource*> g_test_source{nullptr};
}  // namespace

void DecodeQuoteSnapshot(const void* record, QuoteSnapshot* out) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::memcpy(&out->last, bytes + arbi::quote_record::kLast, sizeof(out->last));
  std::memcpy(out->bid, bytes + arbi::quote_record::kBidPrice, sizeof(out->bid));
  std::memcpy(out->ask, bytes + arbi::quote_record::kAskPrice, sizeof(out->ask));
  std::memcpy(out->bid_volume, bytes + arbi::quote_record::kBidVolume, sizeof(out->bid_volume));
  std::memcpy(out->ask_volume, bytes + arbi::quote_record::kAskVolume, sizeof(out->ask_volume));
}

QuoteSource* CurrentQuoteSource() {
  QuoteSource* source = g_test_source.load(std::memory_order_acquire);
  return source != nullptr ? source : CHQReader::Instance();
}

bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) {
  return CurrentQuoteSource()->ReadQuote(market, code, out);
}

void SetQuoteSourceForTest(QuoteSource* source) { g_test_source.store(source, std::memory_order_release); }
