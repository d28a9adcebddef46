// libFuzzer target: opens arbitrary bytes as a pack and walks every dataset, row and cell with
// every getter, nested packs included.
#include <cstddef>
#include <cstdint>

#include "platform/pack/pack_service.h"

namespace {

volatile std::size_t g_sink;

void Walk(UnpackerInterface* reader, int depth) {
  for (int d = 0; d < reader->GetDatasetCount(); ++d) {
    reader->SetCurrentDatasetByIndex(d);
    int columns = reader->GetColCount();
    for (int c = -1; c <= columns; ++c) {
      const char* name = reader->GetColName(c);
      g_sink += static_cast<std::size_t>(reader->GetColType(c) + reader->GetColWidth(c) + reader->GetColScale(c));
      if (name != nullptr) g_sink += static_cast<std::size_t>(name[0]);
    }
    for (reader->First(); !reader->IsEOF(); reader->Next()) {
      for (int c = -1; c <= columns; ++c) {
        const char* text = reader->GetStrByIndex(c);
        if (text != nullptr) g_sink += static_cast<std::size_t>(text[0]);
        g_sink += static_cast<std::size_t>(reader->GetIntByIndex(c) + reader->GetCharByIndex(c));
        g_sink += static_cast<std::size_t>(reader->GetDoubleByIndex(c) != 0.0);
        int length = 0;
        const void* raw = reader->GetRawByIndex(c, &length);
        if (raw != nullptr && length > 0) {
          g_sink += static_cast<const unsigned char*>(raw)[length - 1];
          if (depth < 4) {
            UnpackerInterface* nested = arbi::pack::SharedPackService().GetUnPacker(raw, length);
            if (nested != nullptr) {
              Walk(nested, depth + 1);
              nested->Release();
            }
          }
        }
        const char* cname = reader->GetColName(c);
        if (cname != nullptr) g_sink += static_cast<std::size_t>(reader->GetInt(cname));
      }
    }
  }
  g_sink += static_cast<std::size_t>(reader->IsEmpty() + reader->GetRowCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  UnpackerInterface* reader = arbi::pack::SharedPackService().GetUnPacker(data, static_cast<int>(size));
  if (reader != nullptr) {
    Walk(reader, 0);
    reader->Release();
  }
  return 0;
}
