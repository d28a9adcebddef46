// RelayHub: an edge's side of NATS (arbi-host serve --relay URL). Each distinct request its clients
// subscribe to is one channel: one NATS subscription to arb.<function>.<hash>, the newest reply of
// every shard that publishes it, and the client streams. Every shard message gives one push to every
// stream of the channel: the shards' newest replies merged (result_merge.h), formatted once. While a
// channel has streams the hub asks the hosts for it on arb.open.<function> every `ask_every`; a shard
// silent for `shard_stale` leaves the merge. Nothing here waits for NATS: the client reconnects by
// itself and the asks resume.
// The functions it relays, and which are subscriptions, are the hosts' own: the hub asks every host on
// arb.functions at start and every `ask_every`, and keeps each host's answer for `shard_stale`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/sse_publisher.h"
#include "platform/quotelink/nats_client.h"
#include "port/mutex.h"

namespace arbihost {

struct RelaySettings {
  std::string url;
  std::chrono::milliseconds ask_every{2000};
  std::chrono::milliseconds shard_stale{10000};
  // /healthz calls the feed stale when a channel with clients had no result for this long.
  std::chrono::milliseconds result_stale{10000};
  // How long a request waits for the hosts' function table when no host has told it yet.
  std::chrono::milliseconds functions_wait{2000};
};

// What the hosts serve: function -> served as a subscription. Known only when at least one host told
// its table and every host that did tells the same; otherwise `error` says which it is.
struct RelayedFunctions {
  bool known = false;
  std::string error;
  std::map<int, bool> subscription;
  int hosts = 0;  // how many hosts told it (answered within shard_stale)
};

class RelayHub {
 public:
  explicit RelayHub(RelaySettings settings, natslink::LogFn log);
  ~RelayHub();
  RelayHub(const RelayHub&) = delete;
  RelayHub& operator=(const RelayHub&) = delete;

  bool Start(std::string* error);
  void Stop();

  // Adds `stream` to the channel of (function, hash), opening it when new. `params` is the client's
  // query (what the hosts are asked to subscribe to); `show_amount` cuts the merge. False with *error
  // set when NATS refuses the subscription.
  bool Attach(int function_no, const std::string& hash, const std::vector<std::pair<std::string, std::string>>& params,
              long long show_amount, const std::shared_ptr<SseStream>& stream, std::string* error);

  // The hosts' function table; when none is known, asks and waits up to `functions_wait` for one.
  RelayedFunctions Functions();

  // Sends a call (its JSON body) to the hosts and waits for the answer {"status","body"}.
  bool Call(int function_no, const std::string& body, int timeout_ms, std::string* answer, std::string* error);

  // {"url","state","reconnects","channels","clients","last_result_ms","age_ms","stale"}; `stale` also
  // answered on its own.
  nlohmann::json Health(bool* stale);

 private:
  struct Channel;
  void AskLoop();
  void OnResult(const std::shared_ptr<Channel>& channel, const natslink::Message& message);
  void OnFunctions(const natslink::Message& message);
  void AskFunctions() ARBI_REQUIRES(mutex_);
  void DropSilentHosts() ARBI_REQUIRES(mutex_);

  struct HostFunctions {
    std::string shard;
    std::map<int, bool> subscription;
    std::chrono::steady_clock::time_point received;
  };

  const RelaySettings settings_;
  natslink::LogFn log_;
  std::unique_ptr<natslink::NatsClient> client_;
  port::Mutex mutex_;
  std::map<std::string, std::shared_ptr<Channel>> channels_ ARBI_GUARDED_BY(mutex_);  // by subject
  bool stopping_ ARBI_GUARDED_BY(mutex_) = false;
  port::CondVar stop_changed_;
  std::string functions_inbox_;  // where the hosts answer the asks; set by Start
  std::unique_ptr<natslink::NatsSubscription> functions_subscription_;
  std::map<std::string, HostFunctions> host_functions_ ARBI_GUARDED_BY(mutex_);  // by host id
  std::chrono::steady_clock::time_point functions_asked_ ARBI_GUARDED_BY(mutex_);
  port::CondVar functions_changed_;
  std::thread asker_;
};

}  // namespace arbihost
