/*
 * Parses --table and --capacity for the commands that share them, consuming at most one option and
 * its value per call.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/quotelink/feed_commands.h"
#include "port/int_text.h"

namespace quotelink {

// False means the argument is not one of these and `*i` is unmoved. True means it was handled,
// even when wrong, so callers must also check `*bad`.
bool TakeTableOption(int argc, char** argv, int* i, TableOptions* options, bool* bad) {
  const char* arg = argv[*i];
  bool is_table = std::strcmp(arg, "--table") == 0;
  bool is_capacity = std::strcmp(arg, "--capacity") == 0;
  if (!is_table && !is_capacity) return false;
  if (*i + 1 >= argc) {
    std::fprintf(stderr, "quote-feed: %s needs a value\n", arg);
    *bad = true;
    return true;
  }
  const char* value = argv[++*i];
  if (is_table) {
    options->table = value;
  } else {
    int64_t n = 0;
    // The upper limit is 2^22, or 4194304, so the cast to unsigned below loses nothing.
    if (!port::ParseWholeInt64(value, 1, int64_t{1} << 22, &n)) {
      std::fprintf(stderr, "quote-feed: --capacity wants a number from 1 to %lu\n", 1ul << 22);
      *bad = true;
    } else {
      options->capacity = static_cast<unsigned>(n);
    }
  }
  return true;
}

}  // namespace quotelink
