// libFuzzer target: any option-board.csv loads or is refused without a crash, and every row kept
// holds finite, non-negative prices and a positive multiplier.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/vantix/board_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/board_csv_fuzz_" + std::to_string(getpid()) + ".csv";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  vantix::BoardReadResult r = vantix::ReadBoard(path, "");
  for (const auto& row : r.rows) {
    if (!std::isfinite(row.exercise_price) || row.exercise_price < 0 || !std::isfinite(row.last_square_price) ||
        row.multiplier_unit <= 0) {
      std::abort();
    }
  }
  return 0;
}
