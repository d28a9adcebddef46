/*
 * Turns command-line options into a NATS publisher and sends quotes through it. TakePublishOption
 * fills the PublishOptions that Open needs, and Open hands the connected client to the new
 * publisher, so Publish can rely on client_ being set.
 */
#include "platform/quotelink/quote_publisher.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/quotelink/quote_message.h"

namespace quotelink {

bool TakePublishOption(int argc, char** argv, int* i, PublishOptions* options, bool* bad) {
  const char* arg = argv[*i];
  const bool is_url = std::strcmp(arg, "--publish") == 0;
  const bool is_prefix = std::strcmp(arg, "--subject-prefix") == 0;
  if (!is_url && !is_prefix) return false;
  // The bounds test comes first so that argv[*i + 1] is read only when it exists. A bad value
  // still returns true: the option was recognised, and *bad carries the failure.
  if (*i + 1 >= argc || argv[*i + 1][0] == '\0') {
    std::fprintf(stderr, "quote-feed: %s needs a value\n", arg);
    *bad = true;
    return true;
  }
  // The value is known to be non-empty here, so front() and back() below are defined.
  const std::string value = argv[++*i];
  if (is_url) {
    options->url = value;
  } else if (value.find_first_of(" *>") != std::string::npos || value.front() == '.' || value.back() == '.') {
    std::fprintf(stderr, "quote-feed: --subject-prefix %s is not a subject (no blanks, '*', '>' or outer '.')\n",
                 value.c_str());
    *bad = true;
  } else {
    options->prefix = value;
  }
  return true;
}

std::unique_ptr<QuotePublisher> QuotePublisher::Open(const PublishOptions& options, const char* tool,
                                                     std::string* error) {
  // Copied into the log callback, which can then run after Open returns.
  const std::string name = tool;
  auto client = natslink::NatsClient::Connect(
      options.url, name,
      [name](int level, const std::string& line) {
        if (level >= 1) std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
      },
      error);
  if (client == nullptr) return nullptr;
  std::unique_ptr<QuotePublisher> out(new QuotePublisher());
  out->client_ = std::move(client);
  out->prefix_ = options.prefix;
  return out;
}

bool QuotePublisher::Publish(const QuoteUpdate& quote) {
  QuoteUpdate stamped = quote;
  if (stamped.update_time_ns == 0) {
    stamped.update_time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  }
  const std::string message = EncodeQuoteMessage(stamped);
  // An empty encoding counts as a failure and is not sent, so published_ stays unchanged.
  if (message.empty()) return false;
  if (!client_->Publish(QuoteSubject(prefix_, stamped), message)) return false;
  ++published_;
  return true;
}

}  // namespace quotelink
