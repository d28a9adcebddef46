#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>

#include "platform/quotelink/feed_commands.h"
#include "platform/quotelink/quote_table.h"
#include "platform/quotelink/quotes_csv.h"
#include "port/command_line.h"

namespace quotelink {

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quote-feed load QUOTES.csv [--table FILE] [--capacity N]\n"
               "  writes every row of a quotes CSV into the table, then exits; 1 when a row was skipped\n");
  std::fputs(port::kExitCodesHelp, out);
}

}  // namespace

int RunLoadCommand(int argc, char** argv) {
  if (port::AsksForHelp(argc, argv, 0)) {
    PrintUsage(stdout);
    return port::kExitOk;
  }
  TableOptions options;
  const char* csv = nullptr;
  bool bad = false;
  for (int i = 0; i < argc; ++i) {
    if (TakeTableOption(argc, argv, &i, &options, &bad)) continue;
    if (argv[i][0] == '-' || csv != nullptr) {
      std::fprintf(stderr, "quote-feed load: unexpected argument %s\n", argv[i]);
      bad = true;
    } else {
      csv = argv[i];
    }
  }
  if (bad || csv == nullptr) {
    PrintUsage(stderr);
    return port::kExitUsage;
  }
  std::string path = options.table != nullptr ? options.table : DefaultTablePath();
  std::string error;
  // A load is a snapshot: the rows go into a new table beside the old one, which then takes its place
  // in one rename, so records absent from the file do not live on and readers never see half a load.
  // The old table is held meanwhile (no other writer may start on it) and lends its capacity.
  std::unique_ptr<QuoteTableWriter> current;
  uint32_t capacity = options.capacity;
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) {
    current = QuoteTableWriter::Open(path, kDefaultCapacity, &error);
    if (!current) {
      std::fprintf(stderr, "quote-feed load: %s\n", error.c_str());
      return port::kExitFailure;
    }
    if (capacity == 0) capacity = current->capacity();
  }
  if (capacity == 0) capacity = kDefaultCapacity;
  const std::string staging = path + ".load-" + std::to_string(getpid());
  unlink(staging.c_str());
  auto writer = QuoteTableWriter::Open(staging, capacity, &error);
  if (!writer) {
    std::fprintf(stderr, "quote-feed load: %s\n", error.c_str());
    return port::kExitFailure;
  }
  int failed = 0;
  CsvReadResult read = ReadQuotesCsv(csv, [&](const QuoteUpdate& quote, int line) {
    std::string why;
    if (writer->Put(quote, &why) != 0) {
      if (failed < 10) std::fprintf(stderr, "%s:%d: not written: %s\n", csv, line, why.c_str());
      ++failed;
    }
  });
  if (!read.opened) {
    std::fprintf(stderr, "quote-feed load: %s\n", read.error.c_str());
    unlink(staging.c_str());
    return port::kExitFailure;
  }
  const uint32_t used = writer->size();
  writer.reset();
  if (rename(staging.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "quote-feed load: cannot replace %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(staging.c_str());
    return port::kExitFailure;
  }
  std::printf("quote-feed load: %d rows written to %s (%u of %u records used), %d skipped, %d failed\n",
              read.rows - failed, path.c_str(), used, capacity, read.skipped, failed);
  return read.skipped == 0 && failed == 0 ? 0 : 1;
}

}  // namespace quotelink
