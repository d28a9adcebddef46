// quote-feed: writes the shared quote table that libquotelink.so reads.
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/quotelink/feed_commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Command kCommands[] = {
    {"load", quotelink::RunLoadCommand,
     "load QUOTES.csv [--table FILE] [--capacity N]   write every row of a quotes CSV, then exit"},
    {"simulate", quotelink::RunSimulateCommand,
     "simulate [--board FILE] [--seed N] [--interval-ms MS] [--mispricing P] [--duration S]\n"
     "                                                 a moving market over the board, until stopped"},
    {"replay", quotelink::RunReplayCommand,
     "replay TICKS.csv [--speed F] [--duration S]      recorded quotes (timestamp_ms first) at their times"},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: quote-feed COMMAND [ARGS]\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out,
               "The table is FILE, else $QUOTELINK_TABLE, else ./quote-table.bin; a new table holds N records\n"
               "(default 65536).\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      try {
        return c.run(argc - 2, argv + 2);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "quote-feed %s: %s\n", c.name, e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "quote-feed: unknown command %s\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
