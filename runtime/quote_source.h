// Where the monitors get live quotes: a QuoteSource decodes the quote library's record into a plain
// QuoteSnapshot. CHQReader (hq_reader.h) is the production source, handed to the monitors by the
// plug-in context; tests hand them a double instead.
#pragma once

#include <cstdint>

#include "arbi/quote_record_layout.h"

// The fields the monitors read from the quote library's record. A price of 0 means no order there.
struct QuoteSnapshot {
  double last = 0.0;  // level-0 price
  double bid[5] = {};
  double ask[5] = {};
  int32_t bid_volume[5] = {};
  int32_t ask_volume[5] = {};
};

// Reads the fields of a record laid out as arbi/quote_record_layout.h says (no alignment needed).
// `record` must hold at least arbi::quote_record::kQuoteEnd bytes.
void DecodeQuoteSnapshot(const void* record, QuoteSnapshot* out);

class QuoteSource {
 public:
  virtual ~QuoteSource() = default;
  // Fills *out and answers true when the contract has a quote; false (and *out untouched) when the
  // quote is missing or no quote function is bound. `market` is the contract's market text (its first
  // character selects the market), `code` its code. Called concurrently from any monitor thread.
  virtual bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) = 0;

  // A number that changes whenever any quote may have changed; 0 means the source cannot tell
  // (treat every read as new). Equal non-zero answers mean no quote changed in between. Any thread.
  virtual uint64_t ChangeCounter() { return 0; }
  // Epoch milliseconds of the source's newest write; 0 when unknown.
  virtual int64_t LastWriteMs() { return 0; }
};
