// libFuzzer target: opens arbitrary bytes as a pack and walks every dataset, row and cell with
// every getter, nested packs included.
#include <cstddef>
#include <cstdint>

#include "platform/pack/pack_service.h"

namespace {

// Being volatile, it makes the store of the sum count as a visible effect, so the compiler must
// keep the reads that feed it.
volatile std::size_t g_sink;

// Negative results wrap to large unsigned values, so the running sum can wrap but never overflow a
// signed type.
std::size_t U(long long value) { return static_cast<std::size_t>(value); }

std::size_t Walk(UnpackerInterface* reader, int depth) {
  std::size_t sum = 0;
  for (int d = 0; d < reader->GetDatasetCount(); ++d) {
    reader->SetCurrentDatasetByIndex(d);
    int columns = reader->GetColCount();
    // Runs one step past both ends on purpose: with 2 columns, c takes -1, 0, 1 and 2, so the
    // range checks of the getters are exercised too.
    for (int c = -1; c <= columns; ++c) {
      const char* name = reader->GetColName(c);
      sum += U(reader->GetColType(c)) + U(reader->GetColWidth(c)) + U(reader->GetColScale(c));
      if (name != nullptr) sum += static_cast<std::size_t>(name[0]);
    }
    for (reader->First(); !reader->IsEOF(); reader->Next()) {
      for (int c = -1; c <= columns; ++c) {
        const char* text = reader->GetStrByIndex(c);
        if (text != nullptr) sum += static_cast<std::size_t>(text[0]);
        sum += U(reader->GetIntByIndex(c)) + U(reader->GetCharByIndex(c));
        sum += static_cast<std::size_t>(reader->GetDoubleByIndex(c) != 0.0);
        int length = 0;
        const void* raw = reader->GetRawByIndex(c, &length);
        if (raw != nullptr && length > 0) {
          // Touching the last byte lets a sanitizer notice a length that reaches beyond the pack.
          sum += static_cast<const unsigned char*>(raw)[length - 1];
          // Cells are opened as packs at depths 0 to 3, so the recursion ends at depth 4 however
          // deeply the input nests.
          if (depth < 4) {
            UnpackerInterface* nested = arbi::pack::SharedPackService().GetUnPacker(raw, length);
            if (nested != nullptr) {
              sum += Walk(nested, depth + 1);
              nested->Release();
            }
          }
        }
        const char* cname = reader->GetColName(c);
        if (cname != nullptr) sum += static_cast<std::size_t>(reader->GetInt(cname));
      }
    }
  }
  sum += U(reader->IsEmpty()) + U(reader->GetRowCount());
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs above 1 MiB are skipped, which also keeps the cast of size to int in range.
  if (size > (1u << 20)) return 0;
  UnpackerInterface* reader = arbi::pack::SharedPackService().GetUnPacker(data, static_cast<int>(size));
  if (reader != nullptr) {
    g_sink = Walk(reader, 0);
    reader->Release();
  }
  return 0;
}
