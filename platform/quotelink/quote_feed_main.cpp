// quote-feed: writes the shared quote table that libquotelink.so reads.
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/quotelink/feed_commands.h"
#include "port/build_info.h"
#include "port/command_line.h"

namespace {

// One row serves both dispatch and help: run gets the arguments after the command name, and usage
// is printed behind two spaces, so its continuation lines carry their own indentation.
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
    {"nats-bridge", quotelink::RunNatsBridgeCommand,
     "nats-bridge --nats URL [--subject 'md.>']      quote messages from NATS into the table, until stopped"},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: quote-feed COMMAND [ARGS]\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out,
               "The table is FILE, else $QUOTELINK_TABLE, else ./quote-table.bin; a new table holds N records\n"
               "(default 65536). simulate and replay also publish to NATS with --publish URL (then the table only\n"
               "with --table). 'quote-feed COMMAND --help' tells more of each; --version prints the build.\n");
  std::fputs(port::kExitCodesHelp, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (port::AsksForVersion(argc, argv, 1)) {
    std::printf("%s\n", port::VersionLine("quote-feed").c_str());
    return port::kExitOk;
  }
  // argc is tested first, so argv[1] is not read when it is missing. Help that was asked for goes
  // to stdout with kExitOk; a missing command prints the same text to stderr with kExitUsage.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? port::kExitUsage : port::kExitOk;
  }
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) {
      try {
        // Drops the program and command names: "quote-feed nats-bridge --nats URL" has argc 4, and
        // the command sees argc 2 with "--nats" as argv[0]. Commands therefore parse from index 0.
        return c.run(argc - 2, argv + 2);
      } catch (const std::exception& e) {
        // An exception that leaves a command becomes one line with the command's name and a
        // failure code.
        std::fprintf(stderr, "quote-feed %s: %s\n", c.name, e.what());
        return port::kExitFailure;
      }
    }
  }
  // Reached only when no name matched, since a match returns from either the try or the catch.
  std::fprintf(stderr, "quote-feed: unknown command %s\n", argv[1]);
  PrintUsage(stderr);
  return port::kExitUsage;
}
