// Publishing quotes to NATS for quote-feed simulate and replay (--publish URL): one message per quote
// (quote_message.h), stamped with the time it is sent when it carries none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/quotelink/nats_client.h"
#include "platform/quotelink/quote_record.h"

namespace quotelink {

struct PublishOptions {
  std::string url;             // empty: no publishing
  std::string prefix = "md";   // subjects "<prefix>.<market>.<code>"
};

// Consumes --publish URL and --subject-prefix P at argv[*i]; true when it took one (advancing *i).
// On a missing or bad value prints why and sets *bad.
bool TakePublishOption(int argc, char** argv, int* i, PublishOptions* options, bool* bad);

class QuotePublisher {
 public:
  // Null with *error set when the URL is refused; a server not up yet is retried in the background.
  static std::unique_ptr<QuotePublisher> Open(const PublishOptions& options, const char* tool, std::string* error);

  // Never waits for the server. False when the message was dropped.
  bool Publish(const QuoteUpdate& quote);
  uint64_t published() const { return published_; }
  uint64_t dropped() const { return client_->dropped(); }
  const natslink::NatsClient& client() const { return *client_; }

 private:
  std::unique_ptr<natslink::NatsClient> client_;
  std::string prefix_;
  uint64_t published_ = 0;
};

}  // namespace quotelink
