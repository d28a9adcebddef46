// libFuzzer target: any answer text loads or is refused without a crash, and every read stays in bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "database/query_result_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QueryResultTable table;
  if (!table.Load(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  for (; table.CursorValid(); table.Next()) {
    for (size_t i = 0; i <= table.ColumnCount(); ++i) table.ValueAt(i);
    if (table.ColumnCount() > 0) table.Value(table.Columns()[0].name.c_str());
  }
  return 0;
}
