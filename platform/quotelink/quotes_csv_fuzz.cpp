// libFuzzer target: any quotes CSV loads or is refused without a crash, and no row handed on holds a
// negative or non-finite price or volume.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/quotelink/quotes_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quotes_csv_fuzz_" + std::to_string(getpid()) + ".csv";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  quotelink::ReadQuotesCsv(path, [](const quotelink::QuoteUpdate& q, int) {
    bool ok = std::isfinite(q.last) && q.last >= 0 && !q.code.empty();
    for (int n = 0; n < 5; ++n) {
      ok = ok && std::isfinite(q.bid[n]) && q.bid[n] >= 0 && std::isfinite(q.ask[n]) && q.ask[n] >= 0 &&
           q.bid_volume[n] >= 0 && q.ask_volume[n] >= 0;
    }
    if (!ok) std::abort();
  });
  return 0;
}
