// NatsClient: the one binding to the NATS client library (libnats) that quote-feed and arbi-host share.
// A connection retries its first connect and every lost connection by itself, for ever, with the
// client's own reconnect (subscriptions are restored by the client); a publish never waits for the
// server (while disconnected the client buffers up to a limit, beyond which messages are dropped and
// counted). Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <condition_variable>
#include <mutex>

#include "port/mutex.h"

namespace natslink {

using LogFn = std::function<void(int level, const std::string& line)>;  // level 0 debug .. 3 error

// One message as a handler sees it; the pointers live for the call only.
struct Message {
  std::string_view subject;
  std::string_view data;
  std::string_view reply;  // empty when the sender asks for no answer
};
using Handler = std::function<void(const Message&)>;

class NatsClient;

// Ends the subscription when destroyed (the handler is not called after the destructor returns).
class NatsSubscription {
 public:
  ~NatsSubscription();
  NatsSubscription(const NatsSubscription&) = delete;
  NatsSubscription& operator=(const NatsSubscription&) = delete;

 private:
  friend class NatsClient;
  NatsSubscription() = default;
  struct State;
  std::unique_ptr<State> state_;
};

class NatsClient {
 public:
  // `url`: one server or a comma-separated list ("nats://127.0.0.1:4222"). `name` is shown by the server.
  // Answers a client at once, connected or still trying; null with *error set only for a bad URL or
  // options the library refuses.
  static std::unique_ptr<NatsClient> Connect(const std::string& url, const std::string& name, LogFn log,
                                             std::string* error);
  ~NatsClient();
  NatsClient(const NatsClient&) = delete;
  NatsClient& operator=(const NatsClient&) = delete;

  // False when the message was dropped (closed connection, reconnect buffer full, bad subject).
  bool Publish(const std::string& subject, std::string_view data, const std::string& reply = "");
  // Calls `handler` on the client's delivery thread for each message, in order; `queue` non-empty joins
  // that queue group (each message goes to one member). Null with *error set on failure.
  std::unique_ptr<NatsSubscription> Subscribe(const std::string& subject, Handler handler, std::string* error,
                                              const std::string& queue = "");
  // Sends `data` and waits up to `timeout_ms` for one answer. False with *error set (no responder,
  // timeout, not connected).
  bool Request(const std::string& subject, std::string_view data, int timeout_ms, std::string* answer,
               std::string* error);

  // "connected", "connecting", "reconnecting", "closed" or "disconnected".
  std::string State() const;
  bool connected() const;
  uint64_t reconnects() const { return reconnects_.load(); }
  uint64_t dropped() const { return dropped_.load(); }
  const std::string& url() const { return url_; }

 private:
  NatsClient() = default;
  struct Callbacks;
  void* connection_ = nullptr;  // natsConnection*
  std::string url_;
  LogFn log_;
  std::atomic<uint64_t> reconnects_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> failed_logged_{0};
  // The library's callbacks run on its own thread: the destructor waits for the last one (closed).
  port::Mutex closed_mutex_;
  port::CondVar closed_changed_;
  bool closed_ ARBI_GUARDED_BY(closed_mutex_) = false;
};

// A subject token from arbitrary text: bytes other than letters, digits, '-' and '_' become '_'
// (NATS subjects split at '.', and ' ', '*', '>' are not allowed in a token). Empty becomes "_".
std::string SubjectToken(std::string_view text);

}  // namespace natslink
