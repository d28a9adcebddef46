/*
 * Wraps libnats connections and subscriptions in owning objects whose destructors wait for the
 * library's threads. Connect registers the client itself as the closure of the connection
 * callbacks, while Subscribe gives each subscription a State on the heap, which comes back to
 * OnMessage with every message and to OnComplete at the end. Both destructors work alike: stop the
 * library object, wait up to five seconds for a flag that its final callback sets under a mutex,
 * then destroy the handle. Failures come back as false or null, with text in *error where the
 * caller passes one.
 */
#include "platform/quotelink/nats_client.h"
#include "port/mutex.h"

#include <nats/nats.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace natslink {

namespace {

// The header keeps the connection as void*, so its users need no nats.h; the type is restored
// here.
natsConnection* Conn(void* connection) { return static_cast<natsConnection*>(connection); }

std::string StatusText(natsStatus status) {
  const char* text = natsStatus_GetText(status);
  return text != nullptr ? text : "error " + std::to_string(static_cast<int>(status));
}

}  // namespace

// The handler and the wait for the client's last delivery, shared with the library's thread.
struct NatsSubscription::State {
  Handler handler;
  // Set by Subscribe only after every setup call has succeeded. Deliveries may start before that,
  // so OnMessage does not read it.
  natsSubscription* subscription = nullptr;
  port::Mutex mutex;
  port::CondVar finished_changed;
  bool finished ARBI_GUARDED_BY(mutex) = false;  // the library will call nothing more

  // Runs on the library's delivery thread. The views in message point into msg, which is why msg
  // is destroyed only after the handler returns; a handler that keeps any of it must copy.
  static void OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<State*>(closure);
    Message message;
    const char* subject = natsMsg_GetSubject(msg);
    const char* reply = natsMsg_GetReply(msg);
    message.subject = subject != nullptr ? subject : "";
    message.data = std::string_view(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg)));
    message.reply = reply != nullptr ? reply : "";
    try {
      self->handler(message);
    } catch (...) {
      // A handler fault must not end the delivery thread; the message is lost.
    }
    // Reached after a throwing handler too, since the exception is swallowed above; the callback
    // owns msg and must free it.
    natsMsg_Destroy(msg);
  }
  static void OnComplete(void* closure) {
    auto* self = static_cast<State*>(closure);
    // The notification is sent with the mutex held: the waiting destructor frees this State once
    // it sees finished, and without the lock could do so before NotifyAll had run.
    port::MutexLock lock(self->mutex);
    self->finished = true;
    self->finished_changed.NotifyAll();
  }
};

// Must not run inside the subscription's own handler: the completion comes only after the handler
// returns, so the wait would use up its whole five seconds.
NatsSubscription::~NatsSubscription() {
  if (state_ == nullptr || state_->subscription == nullptr) return;
  natsSubscription_Unsubscribe(state_->subscription);
  {
    // The completion comes once the delivery thread is past its last message (at once when idle).
    port::MutexLock lock(state_->mutex);
    // One fixed deadline for the whole loop, so spurious wakeups do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!state_->finished && state_->finished_changed.WaitUntil(state_->mutex, deadline)) {
    }
    if (!state_->finished) {
      // Never expected: keep the state alive rather than risk a call into freed memory.
      natsSubscription_Destroy(state_->subscription);
      state_.release();
      return;
    }
  }
  natsSubscription_Destroy(state_->subscription);
}

struct NatsClient::Callbacks {
  static void Disconnected(natsConnection* nc, void* closure) {
    auto* self = static_cast<NatsClient*>(closure);
    // A closed connection will not reconnect, so the message below would be untrue.
    if (natsConnection_IsClosed(nc)) return;  // our own close
    if (self->log_) self->log_(2, "[nats] disconnected from " + self->url_ + "; reconnecting");
  }
  static void Reconnected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsClient*>(closure);
    // Counts restored connections only; a first connect that succeeds late arrives through
    // Connected.
    self->reconnects_.fetch_add(1);
    if (self->log_) self->log_(1, "[nats] reconnected to " + self->url_);
  }
  static void Connected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsClient*>(closure);
    if (self->log_) self->log_(1, "[nats] connected to " + self->url_);
  }
  // The final callback of a connection, which ~NatsClient waits for before the client's members go
  // away.
  static void Closed(natsConnection*, void* closure) {
    auto* self = static_cast<NatsClient*>(closure);
    port::MutexLock lock(self->closed_mutex_);
    self->closed_ = true;
    self->closed_changed_.NotifyAll();
  }
  // Logs while the earlier count is 0 to 19, so twenty lines in the client's life; a reconnect
  // does not reset the count.
  static void Error(natsConnection*, natsSubscription*, natsStatus status, void* closure) {
    auto* self = static_cast<NatsClient*>(closure);
    // Slow-consumer reports come per message: the first few only.
    if (self->log_ && self->failed_logged_.fetch_add(1) < 20) {
      self->log_(2, "[nats] " + StatusText(status) + " on " + self->url_);
    }
  }
};

// Each option is set only while s is still NATS_OK, so the first failure skips the rest and is the
// one reported. The callbacks hold client.get(), which stays valid when the unique_ptr is moved to
// the caller.
std::unique_ptr<NatsClient> NatsClient::Connect(const std::string& url, const std::string& name, LogFn log,
                                                std::string* error) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<NatsClient> client(new NatsClient());
  client->url_ = url;
  client->log_ = std::move(log);
  natsOptions* options = nullptr;
  natsStatus s = natsOptions_Create(&options);
  if (s == NATS_OK) s = natsOptions_SetURL(options, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetName(options, name.c_str());
  if (s == NATS_OK) s = natsOptions_SetAllowReconnect(options, true);
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(options, -1);  // for ever
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(options, 250);
  // Publishes made while disconnected collect here, up to 8,388,608 bytes; once it is full,
  // Publish fails and counts a drop.
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(options, 8 * 1024 * 1024);
  // Pings every 2000 ms with at most three unanswered let the client notice a peer that went
  // silent without closing, within several seconds.
  if (s == NATS_OK) s = natsOptions_SetPingInterval(options, 2000);
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(options, 3);
  if (s == NATS_OK) s = natsOptions_SetTimeout(options, 2000);
  // Each publish goes out at once instead of waiting for the client's flusher (about 1 ms): quotes
  // and results are latency-bound, and their rates are far below what one write per message costs.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(options, true);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(options, &Callbacks::Disconnected, client.get());
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(options, &Callbacks::Reconnected, client.get());
  if (s == NATS_OK) s = natsOptions_SetClosedCB(options, &Callbacks::Closed, client.get());
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(options, &Callbacks::Error, client.get());
  // Makes an unreachable server answer NATS_NOT_YET_CONNECTED instead of an error; Connected runs
  // when a later attempt succeeds.
  if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(options, true, &Callbacks::Connected, client.get());
  natsConnection* connection = nullptr;
  if (s == NATS_OK) {
    s = natsConnection_Connect(&connection, options);
    if (s == NATS_NOT_YET_CONNECTED) {
      s = NATS_OK;  // goes on trying in the background
      if (client->log_) client->log_(2, "[nats] " + url + " not reachable yet; trying in the background");
    } else if (s == NATS_OK && client->log_) {
      client->log_(1, "[nats] connected to " + url);
    }
  }
  // The connection works from its own copy of the options, so they can go on success and failure
  // alike.
  natsOptions_Destroy(options);
  if (s != NATS_OK) {
    if (error != nullptr) *error = "cannot use NATS at " + url + ": " + StatusText(s);
    if (connection != nullptr) natsConnection_Destroy(connection);
    return nullptr;
  }
  // Set only on success: the destructor returns at once on null, so a failed Connect does not wait
  // for a Closed callback.
  client->connection_ = connection;
  return client;
}

NatsClient::~NatsClient() {
  if (connection_ == nullptr) return;
  // Gives publishes still in the client's buffer up to 500 ms to reach the server; without a
  // connection there is nowhere to send them.
  if (connected()) natsConnection_FlushTimeout(Conn(connection_), 500);
  natsConnection_Close(Conn(connection_));
  {
    port::MutexLock lock(closed_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed_ && closed_changed_.WaitUntil(closed_mutex_, deadline)) {
    }
  }
  natsConnection_Destroy(Conn(connection_));
}

// True means that the client took the message, perhaps only into its buffer, not that the server
// has it. A non-empty reply only names the subject for answers; nothing waits for one here.
bool NatsClient::Publish(const std::string& subject, std::string_view data, const std::string& reply) {
  const natsStatus s =
      reply.empty()
          ? natsConnection_Publish(Conn(connection_), subject.c_str(), data.data(), static_cast<int>(data.size()))
          : natsConnection_PublishRequest(Conn(connection_), subject.c_str(), reply.c_str(), data.data(),
                                          static_cast<int>(data.size()));
  if (s == NATS_OK) return true;
  dropped_.fetch_add(1);
  return false;
}

std::unique_ptr<NatsSubscription> NatsClient::Subscribe(const std::string& subject, Handler handler,
                                                        std::string* error, const std::string& queue) {
  std::unique_ptr<NatsSubscription> out(new NatsSubscription());
  out->state_ = std::make_unique<NatsSubscription::State>();
  // Stored before the subscribe call, because a message can arrive on the delivery thread before
  // that call returns.
  out->state_->handler = std::move(handler);
  natsSubscription* sub = nullptr;
  natsStatus s = queue.empty()
                     ? natsConnection_Subscribe(&sub, Conn(connection_), subject.c_str(),
                                                &NatsSubscription::State::OnMessage, out->state_.get())
                     : natsConnection_QueueSubscribe(&sub, Conn(connection_), subject.c_str(), queue.c_str(),
                                                     &NatsSubscription::State::OnMessage, out->state_.get());
  // ~NatsSubscription waits for this callback. The limits set next are 1,048,576 messages or
  // 268,435,456 bytes, whichever is reached first.
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, &NatsSubscription::State::OnComplete, out->state_.get());
  // A slow handler queues up to this much before the client drops (and reports) messages.
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(sub, 1 << 20, 256 << 20);
  if (s != NATS_OK) {
    if (error != nullptr) *error = "cannot subscribe to " + subject + ": " + StatusText(s);
    if (sub != nullptr) {
      natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    }
    // Also leaves state_ null, so the destructor of out returns without waiting.
    out->state_.release();  // the library may still hold the closure
    return nullptr;
  }
  out->state_->subscription = sub;
  return out;
}

// answer must not be null and is left unchanged on failure; error may be null.
bool NatsClient::Request(const std::string& subject, std::string_view data, int timeout_ms, std::string* answer,
                         std::string* error) {
  natsMsg* reply = nullptr;
  const natsStatus s = natsConnection_Request(&reply, Conn(connection_), subject.c_str(), data.data(),
                                              static_cast<int>(data.size()), timeout_ms);
  if (s != NATS_OK) {
    if (error != nullptr) *error = s == NATS_NO_RESPONDERS ? "no host answers " + subject : StatusText(s);
    return false;
  }
  // Copied out before the reply that owns the bytes is destroyed.
  answer->assign(natsMsg_GetData(reply), static_cast<size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return true;
}

// A snapshot that may be outdated on return; states without a case, such as draining, read as
// "disconnected".
std::string NatsClient::State() const {
  switch (natsConnection_Status(Conn(connection_))) {
    case NATS_CONN_STATUS_CONNECTED: return "connected";
    case NATS_CONN_STATUS_CONNECTING: return "connecting";
    case NATS_CONN_STATUS_RECONNECTING: return "reconnecting";
    case NATS_CONN_STATUS_CLOSED: return "closed";
    default: return "disconnected";
  }
}

bool NatsClient::connected() const { return natsConnection_Status(Conn(connection_)) == NATS_CONN_STATUS_CONNECTED; }

std::string SubjectToken(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    // Different texts can give the same token: "a.b" and "a_b" both become "a_b".
    out += std::isalnum(u) || c == '-' || c == '_' ? c : '_';
  }
  return out.empty() ? "_" : out;
}

}  // namespace natslink
