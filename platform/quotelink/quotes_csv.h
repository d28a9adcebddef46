// Reading the quotes CSV (header market_no,stock_code,last_price,bid_price1..5,ask_price1..5,
// bid_volume1..5,ask_volume1..5; columns found by name) into QuoteUpdates.
#pragma once

#include <functional>
#include <string>

#include "platform/quotelink/quote_record.h"

namespace quotelink {

struct CsvReadResult {
  bool opened = false;  // false: the file could not be read or its header lacks a column (see error)
  std::string error;
  int rows = 0;     // rows handed to the callback
  int skipped = 0;  // malformed rows, each reported on stderr with file and line
};

// Calls `on_row(quote, line_number)` for every well-formed row, in file order. Refused, each on
// stderr with file and line: rows whose fields do not parse, a price or volume that is negative or
// not finite, and a second row of a (market, code) already read (the first one is kept).
CsvReadResult ReadQuotesCsv(const std::string& path,
                            const std::function<void(const QuoteUpdate&, int line)>& on_row);

}  // namespace quotelink
