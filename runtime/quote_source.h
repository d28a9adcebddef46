// Where the monitors get live quotes: a QuoteSource decodes the quote library's record into a plain
// QuoteSnapshot. CHQReader (hq_reader.h) is the production source, handed to the monitors by the
// plug-in context; tests hand them a double instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbi/quote_record_layout.h"

// The fields the monitors read from the quote library's record (level-0 price, five bid and ask
// prices and volumes). A price of 0 means no order there. The library's batch read fills these directly.
using QuoteSnapshot = arbi::quote_record::QuoteFields;
// One quote of a batch read, with the source's note of where it found it last.
using QuoteKey = arbi::quote_record::QuoteKey;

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

  // Reads `count` quotes at once, one answer per key (arbi/quote_record_layout.h): kQuoteRead with
  // out[i] filled, kQuoteMissing with out[i] untouched, as ReadQuote answers for keys[i] (its market is
  // the market text's first character); a source that notes in the keys which write it read may also
  // answer kQuoteUnchanged (out[i] untouched) for a key whose quote is the one it answered last time.
  // Callers keep their keys from one batch to the next, or clear the notes. This one asks ReadQuote
  // for each key in turn (never kQuoteUnchanged). Called concurrently from any monitor thread.
  virtual void ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found);

  // A number that changes whenever any quote may have changed; 0 means the source cannot tell
  // (treat every read as new). Equal non-zero answers mean no quote changed in between. Any thread.
  virtual uint64_t ChangeCounter() { return 0; }
  // Epoch milliseconds of the source's newest write; 0 when unknown.
  virtual int64_t LastWriteMs() { return 0; }
};
