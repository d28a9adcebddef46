// libFuzzer target: a quote-table file of any content (the input is its header page, index and
// first records) opens or is refused; lookups in a table that opens stay inside the mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/quotelink/quote_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quote_table_fuzz_" + std::to_string(getpid()) + ".bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string error;
  auto reader = quotelink::QuoteTableReader::Open(path, &error);
  if (!reader) return 0;
  alignas(8) unsigned char image[quotelink::kRecordSize];
  static const char* const kCodes[] = {"510050", "10004001", "A", "B", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  for (int market : {int{'1'}, int{'2'}, 0}) {
    for (const char* code : kCodes) reader->Read(market, code, image);
  }
  reader->size();
  reader->ChangeCounter();
  reader->LastWriteMs();
  std::string why;
  reader->Intact(&why);
  return 0;
}
