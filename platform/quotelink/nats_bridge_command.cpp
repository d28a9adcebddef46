// quote-feed nats-bridge: quote messages from NATS written into the local quote table, so that every
// monitor on this machine reads them as it reads a local feed. Runs until SIGINT or SIGTERM; a lost
// NATS connection is retried by the client for ever, the table keeping the last quotes meanwhile.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/quotelink/feed_commands.h"
#include "platform/quotelink/feed_signals.h"
#include "platform/quotelink/nats_client.h"
#include "platform/quotelink/quote_message.h"
#include "platform/quotelink/quote_table.h"
#include "port/command_line.h"

namespace quotelink {

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quote-feed nats-bridge --nats URL [--subject 'md.>'] [--table FILE] [--capacity N]\n"
               "  --nats     the NATS server(s), e.g. nats://feedhost:4222 (a comma-separated list for a cluster)\n"
               "  --subject  the quote subjects to take (default md.>: every market and code)\n"
               "  Each message is one quote record (see README, \"Quote messages\"); malformed ones are\n"
               "  skipped and counted.\n");
  std::fputs(port::kExitCodesHelp, out);
}

}  // namespace

// Options are settled first, then the table is opened, then the client started, then the
// subscription made, so a table that cannot be opened ends the run before NATS is touched. Bad
// arguments give kExitUsage; a failed step or a lost table gives kExitFailure.
int RunNatsBridgeCommand(int argc, char** argv) {
  if (port::AsksForHelp(argc, argv, 0)) {
    PrintUsage(stdout);
    return port::kExitOk;
  }
  TableOptions table;
  // "md" plus ".>" gives "md.>"; '>' matches one or more trailing tokens, so md.1.10004321 is
  // taken.
  std::string url, subject = std::string(kQuoteSubjectPrefix) + ".>";
  bool bad = false;
  for (int i = 0; i < argc && !bad; ++i) {
    // The table options get the first look at each argument; i and bad go by address, so a value
    // can be consumed and a fault can end the loop.
    if (TakeTableOption(argc, argv, &i, &table, &bad)) continue;
    const std::string arg = argv[i];
    // A missing or empty value falls through to the error branch, so a trailing "--nats" is itself
    // reported as the bad argument. A repeated option replaces the earlier value.
    if ((arg == "--nats" || arg == "--subject") && i + 1 < argc && argv[i + 1][0] != '\0') {
      (arg == "--nats" ? url : subject) = argv[++i];
    } else {
      std::fprintf(stderr, "quote-feed nats-bridge: bad argument %s\n", arg.c_str());
      bad = true;
    }
  }
  if (!bad && url.empty()) {
    std::fprintf(stderr, "quote-feed nats-bridge: --nats URL is required\n");
    bad = true;
  }
  if (bad) {
    PrintUsage(stderr);
    return port::kExitUsage;
  }
  // A null table or a zero capacity means the option was not given, and the default applies.
  const std::string path = table.table != nullptr ? table.table : DefaultTablePath();
  std::string error;
  auto writer = QuoteTableWriter::Open(path, table.capacity != 0 ? table.capacity : kDefaultCapacity, &error);
  if (!writer) {
    std::fprintf(stderr, "quote-feed nats-bridge: %s\n", error.c_str());
    return port::kExitFailure;
  }
  InstallStopSignals();
  // Null does not mean that the server is down: Connect also returns a client that is still
  // trying, so the bridge may be started before its server.
  auto client = natslink::NatsClient::Connect(
      url, "quote-feed nats-bridge",
      [](int level, const std::string& line) {
        if (level >= 1) std::fprintf(stderr, "quote-feed nats-bridge: %s\n", line.c_str());
      },
      &error);
  if (client == nullptr) {
    std::fprintf(stderr, "quote-feed nats-bridge: %s\n", error.c_str());
    return port::kExitFailure;
  }

  // Written on the client's delivery thread only (one subscription: one thread, in order).
  std::atomic<long> written{0}, malformed{0}, failed{0};
  // The handler uses writer and the counters by reference. They are declared before subscription,
  // so on each return path the subscription is destroyed, and its deliveries ended, before they
  // are.
  auto subscription = client->Subscribe(
      subject,
      [&](const natslink::Message& message) {
        QuoteUpdate quote;
        std::string why;
        if (!DecodeQuoteMessage(message.data, &quote, &why)) {
          // fetch_add returns the count before the addition, so 0 to 9 print: ten lines in all,
          // after which malformed messages show only in the periodic totals.
          if (malformed.fetch_add(1) < 10) {
            std::fprintf(stderr, "quote-feed nats-bridge: %.*s: %s; skipped\n", static_cast<int>(message.subject.size()),
                         message.subject.data(), why.c_str());
          }
          return;
        }
        if (writer->Put(quote, &why) != 0) {
          if (failed.fetch_add(1) < 10) std::fprintf(stderr, "quote-feed nats-bridge: %s: %s\n", quote.code.c_str(), why.c_str());
          return;
        }
        // Relaxed order is enough, as the count is only reported and guards no other data.
        written.fetch_add(1, std::memory_order_relaxed);
      },
      &error);
  if (subscription == nullptr) {
    std::fprintf(stderr, "quote-feed nats-bridge: %s\n", error.c_str());
    return port::kExitFailure;
  }
  std::printf("quote-feed nats-bridge: %s from %s into %s\n", subject.c_str(), url.c_str(), path.c_str());
  std::fflush(stdout);
  auto last_report = std::chrono::steady_clock::now();
  while (!StopRequested()) {
    SleepUnlessStopped(200);
    // A lost table ends the command instead of being reopened; the subscription goes first so that
    // no handler is still using the writer.
    if (writer->lost()) {
      subscription.reset();
      std::fprintf(stderr, "quote-feed nats-bridge: %s\n", QuoteTableWriter::LostMessage());
      return port::kExitFailure;
    }
    const auto now = std::chrono::steady_clock::now();
    // The figures are totals since the start, not per interval.
    if (now - last_report >= std::chrono::seconds(10)) {
      last_report = now;
      std::printf("quote-feed nats-bridge: %ld quotes written, %ld malformed, %ld refused; NATS %s\n", written.load(),
                  malformed.load(), failed.load(), client->State().c_str());
      std::fflush(stdout);
    }
  }
  subscription.reset();  // no delivery after this, so the writer may go
  std::printf("quote-feed nats-bridge: stopped after %ld quotes\n", written.load());
  return 0;
}

}  // namespace quotelink
