// quote-feed replay TICKS.csv: recorded quotes written into the quote table at their recorded
// times (column timestamp_ms first, then the quotes CSV columns), until the file ends, a stop
// signal or --duration seconds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/quotelink/feed_commands.h"
#include "platform/quotelink/feed_signals.h"
#include "port/command_line.h"
#include "platform/quotelink/quote_publisher.h"
#include "platform/quotelink/quote_table.h"

namespace quotelink {

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quote-feed replay TICKS.csv [--speed F] [--duration S] [--table FILE] [--capacity N]\n"
               "                         [--publish NATS-URL [--subject-prefix md]]\n"
               "  TICKS.csv: timestamp_ms, then the quotes CSV columns (market_no, stock_code, last_price,\n"
               "  bid_price1..5, ask_price1..5, bid_volume1..5, ask_volume1..5); rows in time order\n"
               "  --speed F  F times as fast as recorded (default 1)\n"
               "  --publish  also publish each quote to NATS (one message per quote, subject md.MARKET.CODE);\n"
               "             with --publish the local table is written only when --table names it\n");
  std::fputs(port::kExitCodesHelp, out);
}

// Trims carriage returns and spaces from the end of each cell only; leading spaces stay part of
// the value. An empty line gives no cells at all.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) {
    while (!cell.empty() && (cell.back() == '\r' || cell.back() == ' ')) cell.pop_back();
    out.push_back(cell);
  }
  // getline yields nothing after a final comma, so "a,b," would lose its empty third cell without
  // this. With "a,b,\r" the cell is already there, since its "\r" was trimmed to nothing.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

bool ToDouble(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end test refuses "1.5x". Empty text
  // needs its own test because there the end is reached at once. *out is overwritten even when the
  // answer is false.
  return !text.empty() && *end == '\0' && std::isfinite(*out);
}

// Column positions of a ticks file; -1 where absent.
struct Columns {
  int timestamp = -1, market = -1, code = -1, last = -1;
  // These have no value until FindColumns fills them, so read them only after it returned true.
  int bid[5], ask[5], bid_volume[5], ask_volume[5];
};

// `missing` must be empty on entry, because the result is read from it. It keeps the first absent
// name in lookup order, not the whole list.
bool FindColumns(const std::vector<std::string>& header, Columns* c, std::string* missing) {
  std::map<std::string, int> at;
  for (std::size_t i = 0; i < header.size(); ++i) at[header[i]] = static_cast<int>(i);
  auto find = [&](const std::string& name, int* slot) {
    const auto it = at.find(name);
    if (it == at.end()) {
      if (missing->empty()) *missing = name;
      return;
    }
    *slot = it->second;
  };
  find("timestamp_ms", &c->timestamp);
  find("market_no", &c->market);
  find("stock_code", &c->code);
  find("last_price", &c->last);
  for (int n = 0; n < 5; ++n) {
    const std::string level = std::to_string(n + 1);
    find("bid_price" + level, &c->bid[n]);
    find("ask_price" + level, &c->ask[n]);
    find("bid_volume" + level, &c->bid_volume[n]);
    find("ask_volume" + level, &c->ask_volume[n]);
  }
  return missing->empty();
}

// A row shorter than the header reads as empty cells, which fail the checks below, so no separate
// field count is needed; cells beyond the known columns are ignored. On false, q may be partly
// filled and must be dropped.
bool ParseTick(const std::vector<std::string>& cells, const Columns& c, double* timestamp, QuoteUpdate* q) {
  auto cell = [&](int index) -> const std::string& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const std::string kEmpty;
    return index >= 0 && index < static_cast<int>(cells.size()) ? cells[index] : kEmpty;
  };
  double value = 0;
  if (!ToDouble(cell(c.timestamp), timestamp) || cell(c.market).empty() || cell(c.code).empty()) return false;
  q->market = cell(c.market)[0];
  q->code = cell(c.code);
  if (!ToDouble(cell(c.last), &q->last)) return false;
  for (int n = 0; n < 5; ++n) {
    if (!ToDouble(cell(c.bid[n]), &q->bid[n]) || !ToDouble(cell(c.ask[n]), &q->ask[n])) return false;
    if (!ToDouble(cell(c.bid_volume[n]), &value)) return false;
    // Volumes are parsed as doubles, so "13.0" is accepted; a fraction is cut off, 13.7 becoming
    // 13.
    q->bid_volume[n] = static_cast<int32_t>(value);
    if (!ToDouble(cell(c.ask_volume[n]), &value)) return false;
    q->ask_volume[n] = static_cast<int32_t>(value);
  }
  return true;
}

}  // namespace

// Parses the options, checks the header, opens the destinations, then paces the rows against a
// steady clock.
int RunReplayCommand(int argc, char** argv) {
  if (port::AsksForHelp(argc, argv, 0)) {
    PrintUsage(stdout);
    return port::kExitOk;
  }
  TableOptions table;
  PublishOptions publish;
  const char* ticks_path = nullptr;
  double speed = 1.0, duration = 0.0;
  bool bad = false;
  for (int i = 0; i < argc && !bad; ++i) {
    if (TakeTableOption(argc, argv, &i, &table, &bad)) continue;
    if (TakePublishOption(argc, argv, &i, &publish, &bad)) continue;
    const std::string arg = argv[i];
    if ((arg == "--speed" || arg == "--duration") && i + 1 < argc) {
      double value = 0;
      // Speed is a divisor below, so 0 is refused; a duration of 0 stands for no limit. An option
      // without its value falls through to the usage error.
      bad = !ToDouble(argv[++i], &value) || value < 0 || (arg == "--speed" && value <= 0);
      (arg == "--speed" ? speed : duration) = value;
    } else if (arg[0] != '-' && ticks_path == nullptr) {
      ticks_path = argv[i];
    } else {
      bad = true;
    }
  }
  if (bad || ticks_path == nullptr) {
    PrintUsage(stderr);
    return port::kExitUsage;
  }
  std::ifstream in(ticks_path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    std::fprintf(stderr, "quote-feed replay: cannot read %s\n", ticks_path);
    return port::kExitFailure;
  }
  Columns columns;
  std::string missing;
  // The header is checked before the table is opened, so a wrong file leaves the table untouched.
  if (!FindColumns(SplitCsv(line), &columns, &missing)) {
    std::fprintf(stderr, "quote-feed replay: %s has no column %s\n", ticks_path, missing.c_str());
    return port::kExitFailure;
  }
  const std::string path = table.table != nullptr ? table.table : DefaultTablePath();
  std::string error;
  std::unique_ptr<QuoteTableWriter> writer;
  // Without a NATS URL the table is opened in any case, so a run has at least one destination.
  if (publish.url.empty() || table.table != nullptr) {
    writer = QuoteTableWriter::Open(path, table.capacity != 0 ? table.capacity : kDefaultCapacity, &error);
    if (!writer) {
      std::fprintf(stderr, "quote-feed replay: %s\n", error.c_str());
      return port::kExitFailure;
    }
  }
  std::unique_ptr<QuotePublisher> publisher;
  if (!publish.url.empty()) {
    publisher = QuotePublisher::Open(publish, "quote-feed replay", &error);
    if (!publisher) {
      std::fprintf(stderr, "quote-feed replay: %s\n", error.c_str());
      return port::kExitFailure;
    }
  }
  if (writer->cleared_records() != 0) {
    std::fprintf(stderr, "quote-feed replay: %u records left half-written by an earlier writer were cleared\n",
                 writer->cleared_records());
  }
  InstallStopSignals();
  const std::string target = (writer ? path : std::string()) + (writer && publisher ? " and " : "") +
                             (publisher ? "NATS " + publish.url + " (" + publish.prefix + ".>)" : std::string());
  std::printf("quote-feed replay: %s into %s at %gx\n", ticks_path, target.c_str(), speed);
  // The run may last long, and a piped stdout would otherwise hold this line back in its buffer.
  std::fflush(stdout);
  // Every row is timed from this one instant rather than from the row before it, so oversleeping
  // does not add up.
  const auto start = std::chrono::steady_clock::now();
  double first = NAN;
  long written = 0, skipped = 0, failed = 0;
  int line_no = 1;
  while (!StopRequested() && std::getline(in, line)) {
    ++line_no;
    if (line.empty() || line == "\r") continue;
    double timestamp = 0;
    QuoteUpdate quote;
    if (!ParseTick(SplitCsv(line), columns, &timestamp, &quote)) {
      if (skipped++ < 10) std::fprintf(stderr, "%s:%d: malformed row skipped\n", ticks_path, line_no);
      continue;
    }
    if (std::isnan(first)) first = timestamp;
    // With first = 1000, a row at 3000 and speed 2 is due 1000 ms after the start. Rows already
    // due, or stamped earlier than the first, go out without waiting.
    const double due_ms = (timestamp - first) / speed;
    // The limit is in replay time, not recorded time: 10 seconds at speed 2 cover 20 recorded
    // seconds.
    if (duration > 0 && due_ms > duration * 1000) break;
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (due_ms > elapsed_ms) SleepUnlessStopped(static_cast<long>(std::ceil(due_ms - elapsed_ms)));
    // A stop can cut the sleep short; without this test the row would go out before its time.
    if (StopRequested()) break;
    // A row the table refuses is not published either. A lost writer ends the run at once, without
    // the summary line.
    if (writer && writer->Put(quote, &error) != 0) {
      if (writer->lost()) {
        std::fprintf(stderr, "quote-feed replay: %s\n", error.c_str());
        return port::kExitFailure;
      }
      if (failed++ < 10) std::fprintf(stderr, "%s:%d: not written: %s\n", ticks_path, line_no, error.c_str());
      continue;
    }
    if (publisher && !publisher->Publish(quote) && failed++ < 10) {
      std::fprintf(stderr, "%s:%d: not published (NATS %s)\n", ticks_path, line_no, publisher->client().State().c_str());
      continue;
    }
    ++written;
  }
  std::printf("quote-feed replay: %ld quotes written, %ld skipped, %ld failed%s\n", written, skipped, failed,
              StopRequested() ? " (stopped)" : "");
  // One skipped or failed row is enough for exit code 1; a stop signal alone still gives 0.
  return skipped == 0 && failed == 0 ? 0 : 1;
}

}  // namespace quotelink
