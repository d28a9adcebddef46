/*
 * Shares one NATS subscription among all clients that make the same request, and merges what the
 * shards send for it. Attach opens or joins a channel, OnResult turns each message into one push
 * for its streams, and AskLoop repeats the asks and closes channels without clients. The function
 * tables come in through OnFunctions, and Functions hands them out once they agree. The hub's
 * mutex_ covers the channel map and the tables, and each channel has a mutex for its streams and
 * replies. Where both are needed, mutex_ is taken first. Start must succeed before Attach or Call,
 * as both use the client it connects.
 */
#include "platform/host/relay_hub.h"

#include <cstdio>
#include <random>

#include "platform/host/request_key.h"
#include "platform/host/result_merge.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Wall-clock time, for the times Health reports. Timeouts and ages that decide something use the
// steady Clock, which does not jump when the system time is set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A subject token of 16 hex digits, different for every hub.
std::string RandomToken() {
  // Two 32-bit draws make the 64-bit id; the buffer holds its 16 digits and the closing null.
  std::random_device random;
  const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// "2802, 2803 (subscriptions), 2805 (a call)" style: the subscriptions, then the calls.
std::string DescribeTable(const std::map<int, bool>& table) {
  // The map's order sorts each list by number: {2802: true, 2803: true, 2805: false} gives
  // "subscriptions [2802 2803], calls [2805]".
  std::string subscriptions, calls;
  for (const auto& [function_no, subscription] : table) {
    std::string& list = subscription ? subscriptions : calls;
    list += (list.empty() ? "" : " ") + std::to_string(function_no);
  }
  return "subscriptions [" + subscriptions + "], calls [" + calls + "]";
}

}  // namespace

// The state of one distinct request. The number, subject, ask and show_amount are set before the
// NATS subscription starts and stay fixed, so the delivery callback reads them without a lock.
struct RelayHub::Channel {
  int function_no = 0;
  std::string subject;
  std::string ask;  // the arb.open message
  long long show_amount = 0;
  std::unique_ptr<natslink::NatsSubscription> subscription;
  Clock::time_point last_ask;  // under the hub's mutex_

  // The newest reply of one shard; `received` decides when it drops out of the merge.
  struct Shard {
    json reply;
    Clock::time_point received;
  };
  port::Mutex mutex;
  // Weak, so that a channel does not keep a finished client's stream alive.
  std::vector<std::weak_ptr<SseStream>> streams ARBI_GUARDED_BY(mutex);
  std::map<std::string, Shard> shards ARBI_GUARDED_BY(mutex);
  // The newest push, for a stream that joins; one text shared by all the channel's streams.
  EventText last_event ARBI_GUARDED_BY(mutex);
  // Zero means that no result has come yet; Health then counts from `opened`, which gives a new
  // channel time to get its first one.
  int64_t last_result_ms ARBI_GUARDED_BY(mutex) = 0;
  Clock::time_point opened ARBI_GUARDED_BY(mutex) = Clock::now();
  Clock::time_point last_result ARBI_GUARDED_BY(mutex){};

  // Streams still open; drops the rest.
  std::size_t Live() ARBI_REQUIRES(mutex) {
    std::erase_if(streams, [](const std::weak_ptr<SseStream>& weak) {
      const auto stream = weak.lock();
      return stream == nullptr || stream->closed();
    });
    return streams.size();
  }
};

RelayHub::RelayHub(RelaySettings settings, natslink::LogFn log) : settings_(std::move(settings)), log_(std::move(log)) {}

RelayHub::~RelayHub() { Stop(); }

// The inbox is subscribed before the first ask, or a quick answer would find nobody listening. Its
// random token keeps the answers to other hubs out. The asking thread starts last, when the client
// it uses is in place; on failure no thread has been started.
bool RelayHub::Start(std::string* error) {
  client_ = natslink::NatsClient::Connect(settings_.url, "arbi-host serve --relay", log_, error);
  if (client_ == nullptr) return false;
  functions_inbox_ = std::string(kFunctionsSubject) + ".reply." + RandomToken();
  functions_subscription_ = client_->Subscribe(
      functions_inbox_, [this](const natslink::Message& message) { OnFunctions(message); }, error);
  if (functions_subscription_ == nullptr) return false;
  {
    port::MutexLock lock(mutex_);
    AskFunctions();
  }
  asker_ = std::thread([this] { AskLoop(); });
  return true;
}

// Runs its work once; a later call, such as the destructor's, returns at the flag. Both conditions
// are notified, to wake AskLoop and any request waiting in Functions. The thread is joined before
// the client goes, because it publishes through it. Subscriptions are dropped without mutex_,
// since OnFunctions may be waiting for that lock, and before the client they came from.
void RelayHub::Stop() {
  std::map<std::string, std::shared_ptr<Channel>> channels;
  {
    port::MutexLock lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    channels.swap(channels_);
  }
  stop_changed_.NotifyAll();
  functions_changed_.NotifyAll();
  if (asker_.joinable()) asker_.join();
  functions_subscription_.reset();
  for (auto& [subject, channel] : channels) channel->subscription.reset();
  client_.reset();
}

// mutex_ is held from the lookup to the insertion, so two clients with the same new request cannot
// open two channels. The params and show_amount of the client that opens a channel hold for its
// whole life; those of clients that join are not looked at.
bool RelayHub::Attach(int function_no, const std::string& hash,
                      const std::vector<std::pair<std::string, std::string>>& params, long long show_amount,
                      const std::shared_ptr<SseStream>& stream, std::string* error) {
  const std::string subject = ResultSubject(function_no, hash);
  port::MutexLock lock(mutex_);
  if (stopping_) {
    *error = "the relay is stopping";
    return false;
  }
  std::shared_ptr<Channel> channel;
  const auto it = channels_.find(subject);
  if (it != channels_.end()) {
    channel = it->second;
    // Joining and sending the newest push happen under one channel lock, so OnResult cannot slip a
    // newer push in between and have the older one follow it.
    port::MutexLock channel_lock(channel->mutex);
    channel->streams.push_back(stream);
    if (channel->last_event != nullptr) stream->Publish(channel->last_event);
    return true;
  }
  channel = std::make_shared<Channel>();
  channel->function_no = function_no;
  channel->subject = subject;
  channel->show_amount = show_amount;
  json ask_params = json::array();
  // Pairs in an array rather than an object, so a=1&a=2 stays [["a","1"],["a","2"]] with both
  // values and their order.
  for (const auto& [name, value] : params) ask_params.push_back(json::array({name, value}));
  channel->ask = json{{"function_no", function_no}, {"params", ask_params}}.dump(-1, ' ', false,
                                                                                  json::error_handler_t::replace);
  {
    port::MutexLock channel_lock(channel->mutex);  // not shared yet; taken for the analysis
    channel->streams.push_back(stream);
  }
  // The channel owns the subscription, and with it this callback. A strong pointer here would form
  // a cycle, and the channel would never be freed.
  std::weak_ptr<Channel> weak = channel;
  channel->subscription = client_->Subscribe(
      subject,
      [this, weak](const natslink::Message& message) {
        if (const auto c = weak.lock()) OnResult(c, message);
      },
      error);
  // The channel is not in the map yet, so a refusal leaves nothing behind and the next client
  // tries anew.
  if (channel->subscription == nullptr) return false;
  // Asked only after subscribing, so that the first results have somewhere to arrive. They may
  // come before the channel is in the map, which does no harm, as OnResult does not look there.
  channel->last_ask = Clock::now();
  client_->Publish(kOpenSubjectPrefix + std::to_string(function_no), channel->ask);
  channels_.emplace(subject, channel);
  lock.Unlock();
  if (log_) log_(1, "[relay] " + subject + " opened for its first client");
  return true;
}

// Parsing is done before the lock, and a malformed message changes nothing: the shard's previous
// reply stays in the merge until it is too old.
void RelayHub::OnResult(const std::shared_ptr<Channel>& channel, const natslink::Message& message) {
  std::string shard;
  json reply;
  try {
    json payload = json::parse(message.data);
    shard = payload.at("shard").get<std::string>();
    reply = std::move(payload.at("reply"));
  } catch (const std::exception&) {
    if (log_) log_(2, "[relay] a malformed result on " + std::string(message.subject) + " skipped");
    return;
  }
  const auto now = Clock::now();
  port::MutexLock lock(channel->mutex);
  channel->shards[shard] = Channel::Shard{std::move(reply), now};
  // The shard just stored has age zero and stays. With the default of 10 seconds, if A last spoke
  // at 0 s and B speaks at 11 s, A is dropped and the push holds B alone; at exactly 10 s A would
  // still count. This runs only when a message comes, so if all shards fall silent the last push
  // remains and Health tells of it.
  std::erase_if(channel->shards, [&](const auto& entry) { return now - entry.second.received > settings_.shard_stale; });
  std::vector<const json*> replies;
  for (const auto& [name, s] : channel->shards) replies.push_back(&s.reply);  // by shard name: stable
  const json merged = MergeShardReplies(channel->function_no, replies, channel->show_amount);
  channel->last_event = std::make_shared<const std::string>(
      FormatSseEvent("push", merged.dump(-1, ' ', false, json::error_handler_t::replace)));
  channel->last_result = now;
  channel->last_result_ms = NowMs();
  // Streams already gone are skipped here; Live removes them from the list.
  for (const auto& weak : channel->streams) {
    if (const auto stream = weak.lock()) stream->Publish(channel->last_event);
  }
}

// Wakes about four times a second, so a channel without clients is closed soon after the last one
// leaves. Asks go out on the first round at or after ask_every.
void RelayHub::AskLoop() {
  port::MutexLock lock(mutex_);
  while (true) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(250);
    // A wake-up before the deadline, when not for stopping, goes back to waiting for the same
    // deadline.
    while (!stopping_ && stop_changed_.WaitUntil(mutex_, deadline)) {
    }
    if (stopping_) return;
    const auto now = Clock::now();
    if (now - functions_asked_ >= settings_.ask_every) AskFunctions();
    std::vector<std::shared_ptr<Channel>> gone;
    for (auto it = channels_.begin(); it != channels_.end();) {
      Channel& channel = *it->second;
      std::size_t live = 0;
      {
        port::MutexLock channel_lock(channel.mutex);
        live = channel.Live();
      }
      if (live == 0) {
        gone.push_back(it->second);
        // Attach needs mutex_ too, so no client can join between the count and the erase. One that
        // comes later opens a new channel, even while the old subscription is still being dropped.
        it = channels_.erase(it);
        continue;
      }
      if (now - channel.last_ask >= settings_.ask_every) {
        channel.last_ask = now;
        client_->Publish(kOpenSubjectPrefix + std::to_string(channel.function_no), channel.ask);
      }
      ++it;
    }
    lock.Unlock();
    for (auto& channel : gone) {
      if (log_) log_(1, "[relay] " + channel->subject + " closed: no client left");
      channel->subscription.reset();  // outside the hub's lock: a delivery may be waiting for it
    }
    gone.clear();
    lock.Lock();
  }
}

// Stamping the time here means that an ask made from Functions also puts off the loop's next one.
void RelayHub::AskFunctions() {
  functions_asked_ = Clock::now();
  client_->Publish(kFunctionsSubject, "{}", functions_inbox_);
}

// The whole answer is read before anything is stored, so a malformed one leaves the host's earlier
// table in place until it grows stale.
void RelayHub::OnFunctions(const natslink::Message& message) {
  // The server's "no responders" status comes to the inbox as an empty message: no host yet.
  if (message.data.empty()) return;
  std::string host;
  HostFunctions told;
  try {
    const json answer = json::parse(message.data);
    host = answer.at("host").get<std::string>();
    told.shard = answer.value("shard", "");
    for (const json& f : answer.at("functions")) {
      told.subscription[f.at("function_no").get<int>()] = f.at("subscription").get<bool>();
    }
  } catch (const std::exception&) {
    if (log_) log_(2, "[relay] a malformed function table skipped");
    return;
  }
  told.received = Clock::now();
  const std::string line = "[relay] host " + host + (told.shard.empty() ? "" : " (shard " + told.shard + ")") +
                           " serves " + DescribeTable(told.subscription);
  bool changed = false;
  {
    port::MutexLock lock(mutex_);
    const auto known = host_functions_.find(host);
    // Hosts answer every round, so only a new host or a changed table is logged. A host dropped
    // for silence counts as new when it returns.
    changed = known == host_functions_.end() || known->second.subscription != told.subscription;
    host_functions_[host] = std::move(told);
  }
  functions_changed_.NotifyAll();
  if (changed && log_) log_(1, line);
}

void RelayHub::DropSilentHosts() {
  const auto now = Clock::now();
  std::erase_if(host_functions_, [&](const auto& entry) { return now - entry.second.received > settings_.shard_stale; });
}

// Returns at once when a table is held; otherwise it asks and waits, and the first host to answer
// ends the wait. A table is known only if all hosts heard from lately tell the same one. If one
// tells {2802: true} and another {2802: true, 2805: false}, there are two groups, and the error
// lists both.
RelayedFunctions RelayHub::Functions() {
  port::MutexLock lock(mutex_);
  DropSilentHosts();
  if (host_functions_.empty() && !stopping_ && client_ != nullptr) {
    AskFunctions();
    const auto deadline = Clock::now() + settings_.functions_wait;
    // WaitUntil releases mutex_ while waiting, which lets OnFunctions store the answer.
    while (host_functions_.empty() && !stopping_ && functions_changed_.WaitUntil(mutex_, deadline)) {
    }
  }
  RelayedFunctions out;
  out.hosts = static_cast<int>(host_functions_.size());
  if (host_functions_.empty()) {
    out.error = "no scanning host has told its functions (asked on " + std::string(kFunctionsSubject) + ")";
    return out;
  }
  // The hosts grouped by the table they tell.
  std::map<std::map<int, bool>, std::vector<std::string>> tables;
  for (const auto& [host, told] : host_functions_) {
    tables[told.subscription].push_back(told.shard.empty() ? "host " + host : "shard " + told.shard);
  }
  if (tables.size() > 1) {
    out.error = "the scanning hosts disagree on their functions:";
    for (const auto& [table, hosts] : tables) {
      std::string names;
      for (const std::string& name : hosts) names += (names.empty() ? "" : ", ") + name;
      out.error += " " + names + " serve " + DescribeTable(table) + ";";
    }
    // Takes off the semicolon after the last group.
    out.error.pop_back();
    return out;
  }
  out.known = true;
  out.subscription = tables.begin()->first;
  return out;
}

// Blocks the calling thread but does not take mutex_, so a slow answer holds up neither Attach nor
// the asks.
bool RelayHub::Call(int function_no, const std::string& body, int timeout_ms, std::string* answer,
                    std::string* error) {
  return client_->Request(kCallSubjectPrefix + std::to_string(function_no), body, timeout_ms, answer, error);
}

// Stale when NATS is not connected, even without clients, or when any channel with clients has
// waited longer than result_stale. The reported time is the newest over all those channels, so
// `stale` can be true beside a small age_ms: one channel may be silent while another gets results.
json RelayHub::Health(bool* stale) {
  const auto now = Clock::now();
  std::size_t channels = 0, clients = 0;
  int64_t last_result_ms = 0;
  bool any_stale = false;
  {
    port::MutexLock lock(mutex_);
    for (const auto& [subject, channel] : channels_) {
      port::MutexLock channel_lock(channel->mutex);
      const std::size_t live = channel->Live();
      // Its clients have left and AskLoop has not removed it yet; its silence must not count.
      if (live == 0) continue;
      ++channels;
      clients += live;
      last_result_ms = std::max(last_result_ms, channel->last_result_ms);
      // With the default limit, a channel opened 3 seconds ago without a result is not stale, but
      // after 11 seconds it is.
      const Clock::time_point since = channel->last_result_ms != 0 ? channel->last_result : channel->opened;
      if (now - since > settings_.result_stale) any_stale = true;
    }
  }
  const bool connected = client_ != nullptr && client_->connected();
  *stale = any_stale || !connected;
  return json{{"url", settings_.url},
              {"state", client_ != nullptr ? client_->State() : "closed"},
              {"reconnects", client_ != nullptr ? client_->reconnects() : 0},
              {"channels", channels},
              {"clients", clients},
              {"last_result_ms", last_result_ms},
              {"age_ms", last_result_ms != 0 ? NowMs() - last_result_ms : 0},
              {"stale", *stale}};
}

}  // namespace arbihost
