// make_board: writes a full-market option board (option-board.csv) and a matching quotes CSV for
// quote-feed load, modelled on the listed ETF options of the Shanghai and Shenzhen exchanges.
// Deterministic for a given seed and date.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/quotelink/board_model.h"
#include "port/build_info.h"

namespace {

// The usage text in PrintHelp repeats these defaults by hand, so a change here needs the same
// change there.
struct Options {
  int date = 0;  // YYYYMMDD; 0: today
  uint64_t seed = 1;
  int strikes_per_side = 13;
  std::string board = "option-board.csv";
  std::string quotes = "quotes.csv";
};

using boardmodel::ValidDate;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: make_board [--date YYYYMMDD] [--seed N] [--strikes N] [--board FILE] [--quotes FILE]\n"
               "Writes a full-market ETF option board and its quotes, deterministic for a seed and date.\n"
               "  --date YYYYMMDD  trading day the board is made for (default today); every exercise date\n"
               "                   (fourth Wednesday of this or next month and the two following quarter\n"
               "                   months) lies after it\n"
               "  --seed N         random seed for spots, volatilities and order books (default 1)\n"
               "  --strikes N      strikes on each side of the at-the-money one (default 13, 1 to 40)\n"
               "  --board FILE     option board CSV for libvantix (default option-board.csv)\n"
               "  --quotes FILE    quotes CSV for quote-feed load (default quotes.csv), one row per option\n"
               "                   and per underlying, five levels on the tick 0.0001 (underlyings 0.001)\n"
               "Nine underlyings on markets 1 (Shanghai) and 2 (Shenzhen), four months each, calls and\n"
               "puts; three underlyings also list adjusted contracts (multiplier 10155, 10265, 10312).\n"
               "  --version        the build; exit status: 0 done, 1 runtime failure, 2 usage error\n");
}

// Fills `o` from the command line and leaves the default wherever an option is absent; a repeated
// option keeps its last value. Returning false makes main exit with status 2, while --help and
// --version end the process here with status 0.
bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("%s\n", port::VersionLine("make_board").c_str());
      std::exit(0);
    }
    // Every option below takes a value, so this test comes before the name is looked at: an
    // unknown option in last place is reported as needing a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "make_board: %s needs a value (see --help)\n", arg.c_str());
      return false;
    }
    // Consuming the value here makes the loop's own increment land on the next option. The value
    // is taken as it stands, even when it starts with dashes.
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--date") {
      long d = std::strtol(value, &end, 10);
      // A leftover character after the digits rejects the whole value, so 20261222x is refused.
      if (*end != '\0' || !ValidDate(static_cast<int>(d))) {
        std::fprintf(stderr, "make_board: --date wants a date YYYYMMDD, not %s\n", value);
        return false;
      }
      o->date = static_cast<int>(d);
    } else if (arg == "--seed") {
      o->seed = std::strtoull(value, &end, 10);
      // The empty string needs its own test: strtoull would return 0 with `end` at the terminator,
      // which looks like a good parse.
      if (*value == '\0' || *end != '\0') {
        std::fprintf(stderr, "make_board: --seed wants a number, not %s\n", value);
        return false;
      }
    } else if (arg == "--strikes") {
      long n = std::strtol(value, &end, 10);
      // An empty value parses as 0 and so falls to the lower bound.
      if (*end != '\0' || n < 1 || n > 40) {
        std::fprintf(stderr, "make_board: --strikes wants a number from 1 to 40, not %s\n", value);
        return false;
      }
      o->strikes_per_side = static_cast<int>(n);
    } else if (arg == "--board") {
      o->board = value;
    } else if (arg == "--quotes") {
      o->quotes = value;
    } else {
      std::fprintf(stderr, "make_board: unknown option %s (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

int Run(const Options& o) {
  boardmodel::BoardSpec layout;
  layout.date = o.date;
  layout.seed = o.seed;
  layout.strikes_per_side = o.strikes_per_side;
  // One generator goes first to MakeBoard and then to SnapshotQuotes. Reordering those calls, or
  // drawing numbers in between, could change what a given seed produces.
  boardmodel::Random rng(o.seed);
  const boardmodel::Board board = boardmodel::MakeBoard(layout, rng);
  const std::vector<quotelink::QuoteUpdate> quotes = boardmodel::SnapshotQuotes(board, rng);
  std::string error;
  // The || stops at the first failure, so `error` describes that one. If the board fails, no
  // quotes are written; if the quotes fail, the board file stays on disk.
  if (boardmodel::WriteBoardCsv(o.board, board, &error) != 0 || boardmodel::WriteQuotesCsv(o.quotes, quotes, &error) != 0) {
    std::fprintf(stderr, "make_board: %s\n", error.c_str());
    return 1;
  }
  // The date printed is the board's own, because o.date is still 0 when --date was not given.
  std::printf("make_board: %zu contracts on %zu underlyings for %d -> %s; %zu quote rows -> %s\n",
              board.contracts.size(), board.underlyings.size(), board.date, o.board.c_str(), quotes.size(),
              o.quotes.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) return 2;
  return Run(options);
}
