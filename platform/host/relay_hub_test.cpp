// The relay hub and the NATS binding against a real nats-server started by the test on a free
// loopback port (skipped when nats-server is not installed): the client's own reconnect after the
// server is killed and started again, a hub that asks the hosts for its channel and pushes the
// shards' results merged to every stream, and the function table it learns from the hosts.
#include "platform/host/relay_hub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/quotelink/nats_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// nats-server on 127.0.0.1; stopped by its pid.
class NatsServer {
 public:
  ~NatsServer() {
    Kill();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // "" when it runs, else why not. `port` -1: a free one.
  std::string Start(int port = -1) {
    if (dir_.empty()) {
      char pattern[] = "/tmp/nats_test_XXXXXX";
      if (mkdtemp(pattern) == nullptr) return "no temporary directory";
      dir_ = pattern;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    pid_ = fork();
    if (pid_ == 0) {
      const std::string p = std::to_string(port);
      execlp("nats-server", "nats-server", "-a", "127.0.0.1", "-p", p.c_str(), "--ports_file_dir", dir_.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    const fs::path ports = dir_ / ("nats-server_" + std::to_string(pid_) + ".ports");
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "nats-server is not installed or did not start";
      }
      std::ifstream in(ports);
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) {
        try {
          url_ = json::parse(text.str())["nats"][0].get<std::string>();
          return "";
        } catch (...) {
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return "no ports file from nats-server";
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& url() const { return url_; }
  int port() const { return std::atoi(url_.substr(url_.rfind(':') + 1).c_str()); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string url_;
};

// Messages a subscription got, for the test thread to wait on.
struct Inbox {
  std::mutex mutex;
  std::vector<std::string> messages;
  void Add(std::string_view data) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(data);
  }
  // The first message (at or after `from`) within `wait`, or "".
  std::string WaitFor(size_t from, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (messages.size() > from) return messages[from];
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
};

// Keeps publishing `data` on `subject` until a message arrives in `inbox` past `from`.
bool PublishUntilDelivered(natslink::NatsClient& client, const std::string& subject, const std::string& data,
                           Inbox& inbox, size_t from) {
  for (int i = 0; i < 200; ++i) {
    client.Publish(subject, data);
    if (!inbox.WaitFor(from, 50ms).empty()) return true;
  }
  return false;
}

TEST(NatsClient, ReconnectsByItselfAfterTheServerComesBack) {
  NatsServer server;
  if (const std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  auto client = natslink::NatsClient::Connect(server.url(), "test", nullptr, &error);
  ASSERT_NE(client, nullptr) << error;
  Inbox inbox;
  auto sub = client->Subscribe("t.x", [&](const natslink::Message& m) { inbox.Add(m.data); }, &error);
  ASSERT_NE(sub, nullptr) << error;
  ASSERT_TRUE(PublishUntilDelivered(*client, "t.x", "one", inbox, 0));

  const int port = server.port();
  server.Kill();
  for (int i = 0; i < 100 && client->connected(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(client->connected());
  const size_t before = inbox.size();
  EXPECT_TRUE(client->Publish("t.x", "while away"));  // buffered, never waits
  ASSERT_EQ(server.Start(port), "");
  // The subscription comes back with the connection.
  ASSERT_TRUE(PublishUntilDelivered(*client, "t.x", "two", inbox, before));
  EXPECT_TRUE(client->connected());
  // The library reports the reconnect from its own callback thread, which may come after the
  // first message of the new connection.
  for (int i = 0; i < 100 && client->reconnects() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(client->reconnects(), 1u);
}

json Reply(const std::string& name, double low) {
  return json{{"columns", json::array({json{{"name", "invest_plan_name"}}})},
              {"rows", json::array({json{{"invest_plan_name", name}, {"invest_plan_type", "1"}, {"low_yield", low},
                                         {"high_yield", low}, {"open_amount", 1}, {"deposit_Interest", 0.0},
                                         {"total_fee", 0.0}}})}};
}

std::vector<std::string> Drain(arbihost::SseStream& stream) {
  std::vector<std::string> out;
  std::string text;
  while (stream.Next(&text) == arbihost::HttpEventSource::Poll::kText) out.push_back(text);
  return out;
}

TEST(RelayHub, AsksForItsChannelAndPushesTheShardsMerged) {
  NatsServer server;
  if (const std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  auto host = natslink::NatsClient::Connect(server.url(), "host", nullptr, &error);
  ASSERT_NE(host, nullptr) << error;
  Inbox asks;
  auto ask_sub = host->Subscribe("arb.open.*", [&](const natslink::Message& m) { asks.Add(m.data); }, &error);
  ASSERT_NE(ask_sub, nullptr);

  arbihost::RelaySettings settings;
  settings.url = server.url();
  settings.ask_every = 200ms;
  arbihost::RelayHub hub(settings, nullptr);
  ASSERT_TRUE(hub.Start(&error)) << error;
  // Several clients of one request share a channel.
  auto first = std::make_shared<arbihost::SseStream>();
  auto second = std::make_shared<arbihost::SseStream>();
  const std::vector<std::pair<std::string, std::string>> params = {{"show_amount", "5"}, {"price_type", "1"}};
  ASSERT_TRUE(hub.Attach(9701, "00112233aabbccdd", params, 5, first, &error)) << error;
  ASSERT_TRUE(hub.Attach(9701, "00112233aabbccdd", params, 5, second, &error)) << error;

  const std::string ask = asks.WaitFor(0, 5s);
  ASSERT_FALSE(ask.empty());
  EXPECT_EQ(json::parse(ask), json::parse(R"({"function_no":9701,"params":[["show_amount","5"],["price_type","1"]]})"));
  EXPECT_FALSE(asks.WaitFor(1, 3s).empty());  // asked again while it has clients

  // Two shards publish; each result gives one push of both merged.
  const std::string subject = "arb.9701.00112233aabbccdd";
  ASSERT_TRUE(host->Publish(subject, json{{"shard", "510050"}, {"time_ms", 1}, {"reply", Reply("a", 1.0)}}.dump()));
  ASSERT_TRUE(host->Publish(subject, json{{"shard", "510300"}, {"time_ms", 2}, {"reply", Reply("b", 2.0)}}.dump()));
  std::vector<std::string> pushes;
  for (int i = 0; i < 200 && pushes.size() < 2; ++i) {
    for (const std::string& p : Drain(*first)) pushes.push_back(p);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(pushes.size(), 2u);
  const std::string last = pushes.back();
  ASSERT_EQ(last.rfind("event: push\ndata: ", 0), 0u) << last;
  const json merged = json::parse(last.substr(std::string("event: push\ndata: ").size()));
  ASSERT_EQ(merged["rows"].size(), 2u);
  EXPECT_EQ(merged["rows"][0]["invest_plan_name"], "b");
  EXPECT_EQ(merged["rows"][1]["invest_plan_name"], "a");
  EXPECT_EQ(Drain(*second).back(), last);

  bool stale = true;
  const json health = hub.Health(&stale);
  EXPECT_FALSE(stale) << health.dump();
  EXPECT_EQ(health["clients"], 2);

  // A client that joins later gets the newest push at once.
  auto third = std::make_shared<arbihost::SseStream>();
  ASSERT_TRUE(hub.Attach(9701, "00112233aabbccdd", params, 5, third, &error));
  EXPECT_EQ(Drain(*third), std::vector<std::string>{last});

  // Without NATS the hub says so.
  server.Kill();
  for (int i = 0; i < 100 && !stale; ++i) {
    hub.Health(&stale);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(stale);
  first->Close();
  second->Close();
  third->Close();
  hub.Stop();
}

// A scanning host's answers to arb.functions, as ResultBus gives them, until the subscription ends.
std::unique_ptr<natslink::NatsSubscription> TellFunctions(natslink::NatsClient& client, const std::string& host,
                                                          const std::string& shard, const json& functions) {
  const std::string answer = json{{"host", host}, {"shard", shard}, {"functions", functions}}.dump();
  std::string error;
  return client.Subscribe(
      "arb.functions",
      [&client, answer](const natslink::Message& m) {
        if (!m.reply.empty()) client.Publish(std::string(m.reply), answer);
      },
      &error);
}

// Functions() until it is known (or not) as told by `hosts` hosts (10 s at most).
arbihost::RelayedFunctions FunctionsOnce(arbihost::RelayHub& hub, bool known, int hosts) {
  arbihost::RelayedFunctions functions = hub.Functions();
  for (int i = 0; i < 200 && (functions.known != known || functions.hosts != hosts); ++i) {
    std::this_thread::sleep_for(50ms);
    functions = hub.Functions();
  }
  return functions;
}

TEST(RelayHub, LearnsItsFunctionsFromTheHostsAndSaysWhenTheyDisagreeOrNoneAnswers) {
  NatsServer server;
  if (const std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  auto hosts = natslink::NatsClient::Connect(server.url(), "hosts", nullptr, &error);
  ASSERT_NE(hosts, nullptr) << error;
  arbihost::RelaySettings settings;
  settings.url = server.url();
  settings.ask_every = 100ms;
  settings.shard_stale = 1500ms;
  settings.functions_wait = 300ms;
  arbihost::RelayHub hub(settings, nullptr);
  ASSERT_TRUE(hub.Start(&error)) << error;

  // No host: an error that says so, never an empty or made-up table.
  const arbihost::RelayedFunctions none = hub.Functions();
  EXPECT_FALSE(none.known);
  EXPECT_TRUE(none.subscription.empty());
  EXPECT_NE(none.error.find("no scanning host has told its functions"), std::string::npos) << none.error;

  const json landed = json::parse(R"([{"function_no":2802,"subscription":true},{"function_no":2803,"subscription":true},
      {"function_no":2804,"subscription":true},{"function_no":2805,"subscription":false},
      {"function_no":9701,"subscription":true}])");
  const std::map<int, bool> table = {{2802, true}, {2803, true}, {2804, true}, {2805, false}, {9701, true}};
  auto a = TellFunctions(*hosts, "a1", "510050", landed);
  auto b = TellFunctions(*hosts, "b1", "510300,159919", landed);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  arbihost::RelayedFunctions agreed = FunctionsOnce(hub, true, 2);
  ASSERT_TRUE(agreed.known) << agreed.error;
  EXPECT_EQ(agreed.hosts, 2);
  EXPECT_EQ(agreed.subscription, table);

  // A host that tells another table: the hub names both sides instead of picking one.
  auto c = TellFunctions(*hosts, "c1", "588000", json::parse(R"([{"function_no":9701,"subscription":false}])"));
  ASSERT_NE(c, nullptr);
  const arbihost::RelayedFunctions split = FunctionsOnce(hub, false, 3);
  EXPECT_FALSE(split.known);
  EXPECT_NE(split.error.find("disagree"), std::string::npos) << split.error;
  EXPECT_NE(split.error.find("shard 510050, shard 510300,159919 serve subscriptions [2802 2803 2804 9701], calls [2805]"),
            std::string::npos)
      << split.error;
  EXPECT_NE(split.error.find("shard 588000 serve subscriptions [], calls [9701]"), std::string::npos) << split.error;

  // Once that host is silent for shard_stale, the others' table holds again.
  c.reset();
  agreed = FunctionsOnce(hub, true, 2);
  ASSERT_TRUE(agreed.known) << agreed.error;
  EXPECT_EQ(agreed.subscription, table);
  hub.Stop();
}

}  // namespace
