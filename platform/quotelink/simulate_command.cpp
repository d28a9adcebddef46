// quote-feed simulate: a moving market over the whole board written into the quote table, until
// stopped (SIGINT, SIGTERM) or --duration seconds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/quotelink/feed_commands.h"
#include "platform/quotelink/feed_signals.h"
#include "port/command_line.h"
#include "platform/quotelink/market_simulator.h"
#include "platform/quotelink/quote_publisher.h"
#include "platform/quotelink/quote_table.h"
#include "platform/vantix/board_csv.h"

namespace quotelink {

namespace {

// Takes the stream as a parameter because a help request prints to stdout, while a bad command
// line prints the same text to stderr.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quote-feed simulate [--board FILE] [--table FILE] [--capacity N] [--seed N]\n"
               "                           [--interval-ms MS] [--mispricing P] [--duration S]\n"
               "                           [--publish NATS-URL [--subject-prefix md]]\n"
               "  --board       the option board (default $VANTIX_BOARD, else ./option-board.csv)\n"
               "  --interval-ms milliseconds between two rounds of quotes (default 250, at least 10)\n"
               "  --mispricing  chance per contract and round that it turns mispriced (default 0.0002: a few\n"
               "                at a time on a demo board, each a few ticks)\n"
               "  --duration    stop after S seconds (default: run until SIGINT or SIGTERM)\n"
               "  --publish     also publish each quote to NATS (one message per quote, subject md.MARKET.CODE);\n"
               "                with --publish the local table is written only when --table names it\n");
  std::fputs(port::kExitCodesHelp, out);
}

// Reads the whole of `text` as one finite number within lo to hi, both ends included. strtod
// leaves `end` at the first character it did not use, so "250ms" stops at the m and is refused, as
// is empty text. On failure `*out` is left alone and keeps the caller's default.
bool Number(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !std::isfinite(value) || value < lo || value > hi) return false;
  *out = value;
  return true;
}

}  // namespace

int RunSimulateCommand(int argc, char** argv) {
  if (port::AsksForHelp(argc, argv, 0)) {
    PrintUsage(stdout);
    return port::kExitOk;
  }
  TableOptions table;
  PublishOptions publish;
  std::string board_path = vantix::DefaultBoardPath();
  double seed = 1, interval_ms = 250, mispricing = 0.0002, duration = 0;
  bool bad = false;
  // The shared option takers run first and move `i` onto the value they consume. They also return
  // true for a bad value, with `bad` set, so `continue` leads to the loop condition, which then
  // ends the loop.
  for (int i = 0; i < argc && !bad; ++i) {
    if (TakeTableOption(argc, argv, &i, &table, &bad)) continue;
    if (TakePublishOption(argc, argv, &i, &publish, &bad)) continue;
    const std::string arg = argv[i];
    // An option without a value leaves before the message at the bottom of the loop, which needs a
    // value to print; the usage text still follows.
    if (i + 1 >= argc) {
      bad = true;
      break;
    }
    const char* value = argv[++i];
    if (arg == "--board") {
      board_path = value;
    } else if (arg == "--seed") {
      // Held as a double, which is exact for whole numbers up to this limit. The casts further
      // down drop a fraction, so 1.5 gives the same run as 1.
      bad = !Number(value, 0, 1e15, &seed);
    } else if (arg == "--interval-ms") {
      bad = !Number(value, 10, 3600e3, &interval_ms);
    } else if (arg == "--mispricing") {
      bad = !Number(value, 0, 1, &mispricing);
    } else if (arg == "--duration") {
      bad = !Number(value, 0, 1e9, &duration);
    } else {
      bad = true;
    }
    if (bad) std::fprintf(stderr, "quote-feed simulate: bad argument %s %s\n", arg.c_str(), value);
  }
  if (bad) {
    PrintUsage(stderr);
    return port::kExitUsage;
  }
  const vantix::BoardReadResult read = vantix::ReadBoard(board_path, "");
  // A readable board without a usable row is a failure too, since there would be nothing to quote.
  // `read.error` is printed only when the read itself failed.
  if (!read.ok || read.rows.empty()) {
    std::fprintf(stderr, "quote-feed simulate: %s\n", read.ok ? ("no contracts in " + board_path).c_str() : read.error.c_str());
    return port::kExitFailure;
  }
  const std::string path = table.table != nullptr ? table.table : DefaultTablePath();
  std::string error;
  std::unique_ptr<QuoteTableWriter> writer;
  // `writer` stays null when quotes are only published, so each later use tests it first. Without
  // --publish the table is opened even if --table was not given, at the default path.
  if (publish.url.empty() || table.table != nullptr) {
    // A capacity of 0 means that --capacity was not given, because the option itself accepts
    // nothing below 1.
    writer = QuoteTableWriter::Open(path, table.capacity != 0 ? table.capacity : kDefaultCapacity, &error);
    if (!writer) {
      std::fprintf(stderr, "quote-feed simulate: %s\n", error.c_str());
      return port::kExitFailure;
    }
  }
  if (writer && writer->cleared_records() != 0) {
    std::fprintf(stderr, "quote-feed simulate: %u records left half-written by an earlier writer were cleared\n",
                 writer->cleared_records());
  }
  std::unique_ptr<QuotePublisher> publisher;
  if (!publish.url.empty()) {
    publisher = QuotePublisher::Open(publish, "quote-feed simulate", &error);
    if (!publisher) {
      std::fprintf(stderr, "quote-feed simulate: %s\n", error.c_str());
      return port::kExitFailure;
    }
  }
  // Text for the start message only. With table t, URL u and prefix md it reads "t and NATS u
  // (md.>)"; with one target the " and " falls away.
  const std::string target = (writer ? path : std::string()) + (writer && publisher ? " and " : "") +
                             (publisher ? "NATS " + publish.url + " (" + publish.prefix + ".>)" : std::string());
  InstallStopSignals();
  // Building the board draws from a generator started with `seed`, and the simulator gets seed +
  // 1, so the two do not start from the same number. Today's date goes into the board as well, so
  // the seed alone does not fix a run.
  boardmodel::Random rng(static_cast<uint64_t>(seed));
  MarketSimulator market(BoardFromRows(read.rows, boardmodel::Today(), rng), static_cast<uint64_t>(seed) + 1, mispricing);
  std::printf("quote-feed simulate: %zu contracts on %zu underlyings from %s into %s, every %.0f ms%s\n",
              market.board().contracts.size(), market.board().underlyings.size(), board_path.c_str(), target.c_str(),
              interval_ms, duration > 0 ? "" : " until stopped");
  // When stdout is a pipe or file it is usually buffered in blocks, and without the flush this
  // line could stay unseen for a long time.
  std::fflush(stdout);

  // The records in board order, located once.
  std::vector<int64_t> records;
  // A steady clock, so that setting the system time neither shortens nor stretches --duration.
  const auto start = std::chrono::steady_clock::now();
  auto last_report = start;
  long rounds = 0;
  int failed = 0;
  while (!StopRequested()) {
    // The market moves by the nominal interval in seconds, 250 ms being 0.25, and not by measured
    // time; a slow round does not make the next step larger.
    const auto& quotes = market.Step(interval_ms / 1000.0);
    if (publisher) {
      for (const QuoteUpdate& q : quotes) publisher->Publish(q);
    }
    if (!writer) {
      // publishing only
    } else if (records.empty()) {
      // First round: finds the record of each quote and remembers it by position. Later rounds
      // pair records[i] with quotes[i], so Step must return the same contracts in the same order
      // every time.
      for (const QuoteUpdate& q : quotes) {
        const int64_t record = writer->Locate(q.market, q.code, q, &error);
        // `failed` counts up only for a failed lookup, and the first ten are printed, so a table
        // too small for a large board does not flood stderr.
        if (record < 0 && failed++ < 10) std::fprintf(stderr, "quote-feed simulate: %s: %s\n", q.code.c_str(), error.c_str());
        // A negative result is stored as well; leaving it out would shift every later record onto
        // the wrong quote.
        records.push_back(record);
      }
    } else {
      for (std::size_t i = 0; i < quotes.size(); ++i) {
        // Contracts that found no record in the first round are passed over and are not looked up
        // again.
        if (records[i] >= 0) writer->Update(records[i], quotes[i]);
      }
    }
    // Checked once after each round's writes. A lost table ends the command with a failure code,
    // without the closing counts.
    if (writer && writer->lost()) {
      std::fprintf(stderr, "quote-feed simulate: %s\n", QuoteTableWriter::LostMessage());
      return port::kExitFailure;
    }
    ++rounds;
    const auto now = std::chrono::steady_clock::now();
    // Tested once per round, so the gap between reports is at least ten seconds and grows with the
    // interval: rounds a minute apart report once a minute.
    if (now - last_report >= std::chrono::seconds(10)) {
      last_report = now;
      const auto& u = market.board().underlyings.front();
      std::printf("quote-feed simulate: %ld rounds, %zu contracts mispriced now, %s at %.3f\n", rounds,
                  market.mispriced_now(), u.layout.code.c_str(), u.spot);
      std::fflush(stdout);
    }
    // Placed after the work and before the sleep, so a run that was not stopped beforehand does at
    // least one round and does not wait once more at the end. With --duration 1 and 250 ms, quick
    // rounds fall near 0, 0.25, 0.5, 0.75 and 1 second, about five in all.
    if (duration > 0 && now - start >= std::chrono::duration<double>(duration)) break;
    SleepUnlessStopped(static_cast<long>(interval_ms));
  }
  if (publisher) {
    std::printf("quote-feed simulate: %llu quotes published, %llu dropped\n",
                static_cast<unsigned long long>(publisher->published()),
                static_cast<unsigned long long>(publisher->dropped()));
  }
  std::printf("quote-feed simulate: stopped after %ld rounds\n", rounds);
  return 0;
}

}  // namespace quotelink
