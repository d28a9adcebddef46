// CHQReader: the process-wide binding to the quote library quotelink.dll. It loads the library once,
// resolves getRealHq, getRealGzHq and init, calls init with the host's root interface, and serves quotes.
#pragma once

#include <cstdint>

#include "plugin/host_interfaces/iknown.h"
#include "runtime/quote_source.h"

class CQZLog;

// quotelink.dll exports. getRealHq answers the packed record of the contract (arbi/quote_record_layout.h), valid
// until the calling thread's next call, or null when the contract has no quote.
using HqFunc = const void* (*)(int market, const char* code);
using HqGzFunc = const void* (*)(int market, const char* code);
using HqInitFunc = int (*)(IKnown* root);
// Optional exports: the table's change counter and the time of its newest write (epoch ms).
using HqCounterFunc = uint64_t (*)();
using HqLastWriteFunc = int64_t (*)();
// Optional export: many quotes in one call (found[i] = 1 with out[i] filled; hints kept by the caller).
using HqBatchFunc = int (*)(arbi::quote_record::QuoteKey* keys, int count, arbi::quote_record::QuoteFields* out,
                            unsigned char* found);

class CHQReader : public QuoteSource {
 public:
  // The process-wide reader, built on first use (thread-safe). A failed load leaves an instance
  // whose missing functions are null; the library is never loaded again.
  static CHQReader* Instance();

  CHQReader(const CHQReader&) = delete;
  CHQReader& operator=(const CHQReader&) = delete;

  // Null when quotelink.dll or its getRealHq could not be bound.
  HqFunc quote_function() const { return quote_function_; }
  HqGzFunc second_quote_function() const { return second_quote_function_; }

  // Logs "ReadHQ取行情函数为空!" and answers false when the quote function is null.
  bool ReadQuote(const char* market, const char* code, QuoteSnapshot* out) override;
  // Through the library's getRealHqBatch when it has one; else ReadQuote for each key.
  void ReadQuotes(QuoteKey* keys, size_t count, QuoteSnapshot* out, uint8_t* found) override;
  bool has_batch_function() const { return batch_function_ != nullptr; }

  // The library's getChangeCounter / getLastWriteMs; 0 when it does not export them.
  uint64_t ChangeCounter() override { return counter_function_ == nullptr ? 0 : counter_function_(); }
  int64_t LastWriteMs() override { return last_write_function_ == nullptr ? 0 : last_write_function_(); }

 private:
  explicit CHQReader(CQZLog* log);  // loading failures and missing functions are written to `log`
  ~CHQReader() override;

  // Constant after construction.
  HqFunc quote_function_ = nullptr;
  HqGzFunc second_quote_function_ = nullptr;
  HqInitFunc init_function_ = nullptr;
  HqCounterFunc counter_function_ = nullptr;
  HqLastWriteFunc last_write_function_ = nullptr;
  HqBatchFunc batch_function_ = nullptr;
  void* library_ = nullptr;
  CQZLog* log_ = nullptr;
};
