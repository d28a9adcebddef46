/*
 * Opens plug-in subscriptions on request from NATS, publishes their results, and answers single
 * calls and function-table asks. OnOpen gives each new request a context whose publisher hands
 * replies to Push; Push lets one owner per hash through and queues the message for SendLoop.
 * JanitorLoop ends subscriptions not asked for within the lease. Separate mutexes guard
 * subscriptions, owners and queue; the sweep takes gate_mutex_ while holding remote_mutex_, so the
 * reverse nesting could deadlock. Start comes before any traffic, and Stop joins both threads
 * before closing the client.
 */
#include "platform/host/result_bus.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/host/gbk_text.h"
#include "platform/host/http_api.h"
#include "platform/host/reply_json.h"
#include "platform/host/request_key.h"
#include "platform/host/shard_filter.h"
#include "plugin/host_interfaces/subscription.h"
#include "port/int_text.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Invalid UTF-8 is replaced and does not throw, which matters because several callers have no
// handler around it.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Wall-clock time, for the receivers of a message. Leases and deadlines use the steady Clock, so
// setting the system time does not end or prolong them.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives "510050,510300" for two codes and an empty text for none, which the log and the client
// name treat as no shard.
std::string JoinCodes(const std::vector<std::string>& codes) {
  std::string out;
  for (const std::string& code : codes) out += (out.empty() ? "" : ",") + code;
  return out;
}

// The function number after `prefix` in a subject; 0 when it is not one.
int FunctionOf(std::string_view subject, std::string_view prefix) {
  // "arb.open.9701" with the prefix "arb.open." gives 9701; "arb.open.97x" gives 0.
  if (subject.substr(0, prefix.size()) != prefix) return 0;
  const std::string_view rest = subject.substr(prefix.size());
  int32_t number = 0;
  // Nine digits at most, so the number is below 2147483647 and fits in 32 bits.
  if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string_view::npos ||
      !port::ParseWholeInt(rest, &number)) {
    return 0;
  }
  return number;
}

// 16 hex digits, different for every bus.
std::string InstanceId() {
  std::random_device random;
  // random_device yields 32 bits a draw, so two draws fill the upper and the lower half.
  const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

}  // namespace

// shard_text_ is computed from settings_, which therefore has to be declared before it in the
// class. The host is held by reference and must outlive the bus.
ResultBus::ResultBus(hostkit::Host& host, ResultBusSettings settings)
    : host_(host), settings_(std::move(settings)), shard_text_(JoinCodes(settings_.shard)), instance_(InstanceId()) {}

ResultBus::~ResultBus() { Stop(); }

// The threads start last, so a failed connection or subscription returns without any running. What
// was set up by then stays until Stop. The session is kept as a pointer and must outlive the bus's
// use of it.
bool ResultBus::Start(hostkit::PluginSession& session, std::string* error) {
  session_ = &session;
  client_ = natslink::NatsClient::Connect(
      settings_.url, "arbi-host serve" + (shard_text_.empty() ? std::string() : " shard " + shard_text_),
      [this](int level, const std::string& line) { host_.log().Record(level, "[arbi-host] " + line); }, error);
  if (client_ == nullptr) return false;
  opens_ = client_->Subscribe(std::string(kOpenSubjectPrefix) + "*",
                              [this](const natslink::Message& m) { OnOpen(m); }, error);
  if (opens_ == nullptr) return false;
  calls_ = client_->Subscribe(std::string(kCallSubjectPrefix) + "*",
                              [this](const natslink::Message& m) { OnCall(m); }, error, "arbi-host");
  if (calls_ == nullptr) return false;
  functions_ = client_->Subscribe(kFunctionsSubject, [this](const natslink::Message& m) { OnFunctions(m); }, error);
  if (functions_ == nullptr) return false;
  sender_ = std::thread([this] { SendLoop(); });
  janitor_ = std::thread([this] { JanitorLoop(); });
  host_.log().Record(1, "[arbi-host] publishing results to " + settings_.url +
                            (shard_text_.empty() ? "" : " for shard " + shard_text_));
  return true;
}

// The order matters: first no new requests, then the open subscriptions are marked dead, then the
// threads finish, and only then does the client go, because SendLoop still publishes what is
// queued. A second call returns at once, so the destructor may follow an explicit Stop.
void ResultBus::Stop() {
  if (stopped_) return;
  stopped_ = true;
  opens_.reset();  // no open or call runs after these
  calls_.reset();
  functions_.reset();
  {
    port::MutexLock lock(remote_mutex_);
    for (auto& [hash, remote] : remotes_) {
      // The publisher reads this flag and answers the next push with kPushEndSubscription. The
      // entry moves to ended_ because the plug-in may still hold its context.
      remote.alive->store(false);
      ended_.push_back(std::move(remote));
    }
    remotes_.clear();
  }
  {
    port::MutexLock lock(queue_mutex_);
    // Set under the mutex the waiting threads use, so neither can test the flag, miss the wake-up
    // and then sleep on.
    stopping_ = true;
  }
  queue_changed_.NotifyAll();
  if (sender_.joinable()) sender_.join();
  if (janitor_.joinable()) janitor_.join();
  client_.reset();
}

// Takes the two mutexes one after the other, not nested. The message is built between them, so
// formatting holds up neither other owners nor the sender.
void ResultBus::Push(int function_no, const std::string& hash, const void* owner, const std::string& reply_json) {
  const auto now = Clock::now();
  {
    port::MutexLock lock(gate_mutex_);
    Gate& gate = gates_[hash];
    // Another subscription of the same request publishes, unless it has gone quiet.
    if (gate.owner != nullptr && gate.owner != owner && now - gate.last < settings_.lease) return;
    gate.owner = owner;
    gate.last = now;
  }
  // reply_json is inserted as it stands, without being parsed again, so it must already be valid
  // JSON.
  std::string payload = "{\"shard\":" + Dump(json(shard_text_)) + ",\"time_ms\":" + std::to_string(NowMs()) +
                        ",\"reply\":" + reply_json + "}";
  {
    port::MutexLock lock(queue_mutex_);
    if (stopping_) return;
    // A full queue gives up its oldest message: with room for two and A, B waiting, C leaves B, C
    // and adds one to dropped_.
    if (queue_.size() >= settings_.max_queued) {
      queue_.pop_front();
      dropped_.fetch_add(1);
    }
    queue_.emplace_back(ResultSubject(function_no, hash), std::move(payload));
  }
  queue_changed_.NotifyOne();
}

// Compares the owner first, since another subscription may have taken the gate over and must keep
// it.
void ResultBus::Release(const std::string& hash, const void* owner) {
  port::MutexLock lock(gate_mutex_);
  const auto it = gates_.find(hash);
  if (it != gates_.end() && it->second.owner == owner) gates_.erase(it);
}

void ResultBus::SendLoop() {
  port::MutexLock lock(queue_mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) queue_changed_.Wait(queue_mutex_);
    if (queue_.empty()) return;  // stopping, all sent
    auto [subject, payload] = std::move(queue_.front());
    queue_.pop_front();
    // The message has been moved out, so the lock can be let go while publishing; otherwise each
    // Push would wait for the client.
    lock.Unlock();
    if (client_->Publish(subject, payload)) {
      published_.fetch_add(1);
    } else {
      dropped_.fetch_add(1);
    }
    lock.Lock();
  }
}

// Opens a subscription for a request not yet known, or renews the lease of a known one. Askers
// therefore have to repeat their request within the lease to keep the results coming.
void ResultBus::OnOpen(const natslink::Message& message) {
  const int function_no = FunctionOf(message.subject, kOpenSubjectPrefix);
  if (!session_->IsSubscription(function_no)) return;
  std::multimap<std::string, std::string> params;
  try {
    const json body = json::parse(message.data);
    // Expects {"params":[["price_type","1"]]}. A missing key, a short pair or a value that is not
    // a string throws and lands in the handler below. Repeated names are kept, as this is a
    // multimap.
    for (const json& pair : body.at("params")) params.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  } catch (const std::exception&) {
    host_.log().Record(2, "[arbi-host] a malformed subscription request on " + std::string(message.subject) + " ignored");
    return;
  }
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  if (!FieldsFromParams(params, settings_.limits, &fields, &error)) {
    host_.log().Record(2, "[arbi-host] a subscription request refused: " + error);
    return;
  }
  // Hashed before ApplyShard changes the fields, so the subject is the one the asker computes from
  // its own request, whatever this host's shard.
  const std::string hash = RequestHash(function_no, fields);
  {
    port::MutexLock lock(remote_mutex_);
    const auto it = remotes_.find(hash);
    if (it != remotes_.end()) {
      it->second.last_asked = Clock::now();
      return;
    }
  }
  // A new one: opened on this (the delivery) thread, so a second request for it waits behind this one.
  Remote remote;
  remote.function_no = function_no;
  remote.hash = hash;
  remote.context = host_.NewCallContext();
  // Shared with the publisher, so the flag outlives the move of `remote` and its later removal
  // from the map.
  remote.alive = std::make_shared<std::atomic<bool>>(true);
  remote.last_asked = Clock::now();
  // Only an identity for the gate: Push and Release compare this address and do not follow it.
  const void* owner = remote.context.get();
  remote.context->SetPublisher([this, function_no, hash, owner, alive = remote.alive](
                                   const char*, const char*, UnpackerInterface* reply) {
    // Tested before the reply is converted, so an ended subscription costs no more work and cannot
    // claim the gate again.
    if (!alive->load()) return kPushEndSubscription;
    try {
      Push(function_no, hash, owner, Dump(hostkit::ReplyToJson(reply)));
    } catch (...) {
      // a reply that cannot be shown is skipped; the subscription goes on
    }
    return kPushDelivered;
  });
  ApplyShard(function_no, settings_.shard, &fields);
  auto request = host_.NewRequest(fields);
  auto answer = host_.NewPacker();
  // Called without remote_mutex_, so a slow answer does not block Health or the janitor. A push
  // made during the call is fine too, as Push does not take that mutex.
  const int rc = session_->Call(function_no, remote.context.get(), request->UnPack(), answer.get());
  answer->EndPack();
  UnpackerInterface* answered = answer->UnPack();
  const char* id = answered == nullptr ? nullptr : answered->GetStr("subscriber_id");
  port::MutexLock lock(remote_mutex_);
  // Accepted means a return code of 0 and also a non-empty subscriber_id; either one alone counts
  // as a refusal.
  if (rc != 0 || id == nullptr || id[0] == '\0') {
    host_.log().Record(2, "[arbi-host] subscription to " + std::to_string(function_no) + " for " +
                              ResultSubject(function_no, hash) + " refused by the plug-in");
    // The plug-in may have kept the context in spite of the refusal, so it is parked in ended_ and
    // a late push is told to end.
    remote.alive->store(false);
    ended_.push_back(std::move(remote));
    return;
  }
  host_.log().Record(1, "[arbi-host] subscription " + std::string(id) + " to " + std::to_string(function_no) +
                            " published under " + ResultSubject(function_no, hash));
  remotes_.emplace(hash, std::move(remote));
}

void ResultBus::OnFunctions(const natslink::Message& message) {
  // Without a reply subject there is nobody to answer.
  if (message.reply.empty()) return;
  json list = json::array();
  for (const hostkit::PluginFunction& f : session_->functions()) {
    list.push_back({{"function_no", f.function_no}, {"subscription", f.subscription}});
  }
  // Sent directly and not through the queue, so a burst of results cannot push the answer out, and
  // the published and dropped counts cover results only.
  client_->Publish(std::string(message.reply),
                   Dump(json{{"host", instance_}, {"shard", shard_text_}, {"functions", list}}));
}

// Runs one plug-in call and answers with an HTTP-like status: 404 for an unknown function, 400 for
// a subscription or unreadable fields, 502 when the plug-in returns non-zero, else 200. The checks
// come before any context or packer is made.
void ResultBus::OnCall(const natslink::Message& message) {
  if (message.reply.empty()) return;
  const int function_no = FunctionOf(message.subject, kCallSubjectPrefix);
  auto respond = [&](int status, const json& body) {
    client_->Publish(std::string(message.reply), Dump(json{{"status", status}, {"body", body}}));
  };
  if (function_no == 0 || session_->Find(function_no) == nullptr) {
    return respond(404, json{{"error", "function " + std::to_string(function_no) + " is not registered by the plug-in"}});
  }
  if (session_->IsSubscription(function_no)) {
    return respond(400, json{{"error", "function " + std::to_string(function_no) + " is a subscription"}});
  }
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  if (!FieldsFromJson(message.data, settings_.limits, &fields, &error)) return respond(400, json{{"error", error}});
  auto context = host_.NewCallContext();
  auto request = host_.NewRequest(fields);
  auto answer = host_.NewPacker();
  const int rc = session_->Call(function_no, context.get(), request->UnPack(), answer.get());
  answer->EndPack();
  // Converted before the return code is looked at, because the 502 answer carries the reply as
  // well.
  const json reply = hostkit::ReplyToJson(answer->UnPack());
  if (rc != 0) {
    return respond(502, json{{"error", "function " + std::to_string(function_no) + " answered " + std::to_string(rc)},
                             {"reply", reply}});
  }
  respond(200, reply);
}

// Sweeps about every 500 ms. It waits on the sender's condition variable, so Stop wakes both
// threads with one call.
void ResultBus::JanitorLoop() {
  port::MutexLock wait_lock(queue_mutex_);
  while (true) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    // The deadline is fixed before this loop, so wake-ups caused by Push go back to waiting for
    // the same moment and do not bring the sweep forward.
    while (!stopping_ && queue_changed_.WaitUntil(queue_mutex_, deadline)) {
    }
    if (stopping_) return;
    // Let go before remote_mutex_ is taken, so pushes are not held up by the sweep and the two
    // mutexes are not nested here.
    wait_lock.Unlock();
    const auto now = Clock::now();
    {
      port::MutexLock lock(remote_mutex_);
      for (auto it = remotes_.begin(); it != remotes_.end();) {
        if (now - it->second.last_asked < settings_.lease) {
          ++it;
          continue;
        }
        host_.log().Record(1, "[arbi-host] nobody asked for " + ResultSubject(it->second.function_no, it->first) +
                                  " lately: ending its subscription");
        it->second.alive->store(false);  // the next push ends it
        // Frees the gate at once; otherwise another subscription to the same request would stay
        // silent until the lease ran out.
        Release(it->first, it->second.context.get());
        // The key and the context are used above, before the entry is moved out; erase then
        // returns the next position, so the loop does not advance by itself.
        ended_.push_back(std::move(it->second));
        it = remotes_.erase(it);
      }
      // A context stays until references() reports none left, so a push that comes after the end
      // still finds its publisher.
      std::erase_if(ended_, [](const Remote& r) { return r.context->references() <= 0; });
    }
    wait_lock.Lock();
  }
}

// Works before Start and after Stop as well, when there is no client and the state reads "closed".
// The figures are read one after another, so they need not belong to the same instant.
json ResultBus::Health() {
  std::size_t opened = 0;
  {
    port::MutexLock lock(remote_mutex_);
    opened = remotes_.size();
  }
  return json{{"url", settings_.url},
              {"state", client_ != nullptr ? client_->State() : "closed"},
              {"reconnects", client_ != nullptr ? client_->reconnects() : 0},
              {"published", published_.load()},
              {"dropped", dropped_.load()},
              {"opened", opened},
              {"shard", shard_text_}};
}

}  // namespace arbihost
