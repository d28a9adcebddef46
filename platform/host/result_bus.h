// ResultBus: a scanning host's side of NATS (arbi-host serve --publish URL [--shard CODES]).
//  - Every distinct subscription's pushes are published under arb.<function>.<request-hash>
//    (request_key.h) as {"shard":"510050,510300","time_ms":N,"reply":<Reply JSON>}; of several local
//    subscriptions of one request one publishes.
//  - An edge asks for a subscription on arb.open.<function> with {"function_no":F,"params":[[k,v],..]}
//    (the query of its own client) and repeats it while it has clients: the host opens that
//    subscription through the plug-in (sharded as its local ones) and ends it once nobody asked for
//    `lease` (default 10 s).
//  - Calls (2805) come as requests on arb.call.<function> (queue group "arbi-host": one host answers)
//    with the JSON body of POST /api/call; the answer is {"status":S,"body":<JSON>}.
//  - Every host answers an ask on arb.functions with its plug-in's function table:
//    {"host":ID,"shard":"510050","functions":[{"function_no":F,"subscription":B},..]}, ID this bus's own.
// Pushes are queued for one sender thread, so a scan never waits for NATS; a full queue drops the
// oldest. The contexts of subscriptions it opened live until the bus is destroyed, after the plug-in
// stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/host.h"
#include "platform/host/http_fields.h"
#include "platform/host/plugin_session.h"
#include "platform/host/push_tap.h"
#include "platform/quotelink/nats_client.h"
#include "port/mutex.h"

namespace arbihost {

struct ResultBusSettings {
  std::string url;
  std::vector<std::string> shard;  // empty: the whole board
  FieldLimits limits;
  std::chrono::milliseconds lease{10000};
  std::size_t max_queued = 4096;
};

class ResultBus final : public PushTap {
 public:
  ResultBus(hostkit::Host& host, ResultBusSettings settings);
  ~ResultBus() override;
  ResultBus(const ResultBus&) = delete;
  ResultBus& operator=(const ResultBus&) = delete;

  // Connects (retrying in the background) and takes opens and calls for the started `session`.
  bool Start(hostkit::PluginSession& session, std::string* error);
  // Ends the subscriptions it opened (at their next push), the threads and the connection. Before
  // the plug-in stops; the destructor does it too.
  void Stop();

  void Push(int function_no, const std::string& hash, const void* owner, const std::string& reply_json) override;
  void Release(const std::string& hash, const void* owner) override;

  // {"url","state","reconnects","published","dropped","opened","shard"} for /healthz.
  nlohmann::json Health();
  std::string shard_text() const { return shard_text_; }

 private:
  struct Remote {
    int function_no = 0;
    std::string hash;
    std::unique_ptr<hostkit::HostCallContext> context;
    std::shared_ptr<std::atomic<bool>> alive;
    std::chrono::steady_clock::time_point last_asked;
  };
  void OnOpen(const natslink::Message& message);
  void OnCall(const natslink::Message& message);
  void OnFunctions(const natslink::Message& message);
  void SendLoop();
  void JanitorLoop();

  hostkit::Host& host_;
  const ResultBusSettings settings_;
  const std::string shard_text_;
  const std::string instance_;  // tells this host's answers apart from a restarted one's
  hostkit::PluginSession* session_ = nullptr;
  std::unique_ptr<natslink::NatsClient> client_;
  std::unique_ptr<natslink::NatsSubscription> opens_;
  std::unique_ptr<natslink::NatsSubscription> calls_;
  std::unique_ptr<natslink::NatsSubscription> functions_;

  port::Mutex queue_mutex_;
  port::CondVar queue_changed_;
  std::deque<std::pair<std::string, std::string>> queue_ ARBI_GUARDED_BY(queue_mutex_);  // subject, payload
  bool stopping_ ARBI_GUARDED_BY(queue_mutex_) = false;
  std::atomic<uint64_t> published_{0}, dropped_{0};

  struct Gate {
    const void* owner = nullptr;
    std::chrono::steady_clock::time_point last;
  };
  port::Mutex gate_mutex_;
  std::map<std::string, Gate> gates_ ARBI_GUARDED_BY(gate_mutex_);

  port::Mutex remote_mutex_;
  std::map<std::string, Remote> remotes_ ARBI_GUARDED_BY(remote_mutex_);  // by hash
  std::vector<Remote> ended_ ARBI_GUARDED_BY(remote_mutex_);  // kept until msgkit lets go of their contexts

  std::thread sender_;
  std::thread janitor_;
  bool stopped_ = false;
};

}  // namespace arbihost
