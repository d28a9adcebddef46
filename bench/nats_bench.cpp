// NATS paths measured with real processes on loopback (nats-server, quote-feed nats-bridge, arbi-host
// serve --relay, all started here and stopped by pid):
//  - QuoteToTable: one quote message published until a reader of the bridge's quote table sees it;
//    floor NatsRoundTrip: one message published until this process's own subscription gets it.
//  - RelayFanout/1000: one result published until all 1000 SSE clients (500 on each of two edges) got
//    the push; floor RelayFanout/1: one client on one edge.
// Percentiles are counters (p50_us, p99_us); run with taskset -c 0,1. Skipped without nats-server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/request_key.h"
#include "platform/quotelink/nats_client.h"
#include "platform/quotelink/quote_message.h"
#include "platform/quotelink/quote_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Starts a program with both output streams in `log`, which the parent can then poll for progress.
// The result is the child's pid, or -1 if fork failed, a value Stop ignores.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      // Both streams share one open file and therefore one offset, so their lines interleave
      // instead of overwriting each other.
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // The search through PATH is what lets a bare name such as nats-server work.
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit keeps the forked copy from running the parent's
    // exit handlers or flushing its copied buffers.
    _exit(127);
  }
  return pid;
}

// Asks with SIGTERM, polls for about 2 s (100 times 20 ms), then kills and waits, so the child is
// reaped before the directory it writes to is removed.
void Stop(pid_t pid) {
  // Zero and negative pids mean process groups or every reachable process to kill(), so they must
  // not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A file that does not exist yet reads as an empty string, which the polling callers take as "not
// ready".
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory with nats-server running in it; everything started here is stopped at the end.
class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/nats_bench_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~Rig() {
    // Reverse order of starting: the bridge or edges stop before the server they are connected to.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) Stop(*it);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // "" or why not.
  std::string StartNats() {
    // Port -1 makes the server pick a free port, so runs do not collide. It reports the choice in
    // a file named after its pid, which the loop below polls for up to about 5 s.
    const pid_t pid = Spawn({"nats-server", "-a", "127.0.0.1", "-p", "-1", "--ports_file_dir", dir_.string()},
                            dir_ / "nats.log");
    pids_.push_back(pid);
    for (int i = 0; i < 100; ++i) {
      const std::string text = ReadAll(dir_ / ("nats-server_" + std::to_string(pid) + ".ports"));
      if (!text.empty()) {
        url_ = json::parse(text)["nats"][0].get<std::string>();
        return "";
      }
      // A server that has already exited will never write the file, so the wait ends early.
      if (waitpid(pid, nullptr, WNOHANG) == pid) return "nats-server is not installed";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "nats-server did not start";
  }
  // Registers the pid so that the destructor stops the process. It does not wait for readiness;
  // callers follow it with WaitFor on the same log name.
  pid_t Start(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = Spawn(args, dir_ / log);
    pids_.push_back(pid);
    return pid;
  }
  // Waits for `text` in the log; "" or the log.
  std::string WaitFor(const std::string& log, const std::string& text) {
    // Gives up after about 10 s (200 times 50 ms). The whole log is reread on each pass, so text
    // written before the call is found too.
    for (int i = 0; i < 200; ++i) {
      const std::string content = ReadAll(dir_ / log);
      if (content.find(text) != std::string::npos) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log + ": " + ReadAll(dir_ / log);
  }
  const std::string& url() const { return url_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string url_;
  std::vector<pid_t> pids_;
};

// Takes its own copy because it sorts. The values are picked by index without interpolation: 2000
// samples use indexes 1000 and 1980, while 30 samples use 15 and 29, which makes p99 the maximum
// there.
void Percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_NatsRoundTrip(benchmark::State& state) {
  Rig rig;
  if (const std::string why = rig.StartNats(); !why.empty()) return state.SkipWithError(why.c_str());
  std::string error;
  auto client = natslink::NatsClient::Connect(rig.url(), "bench", nullptr, &error);
  std::atomic<uint64_t> got{0};
  auto sub = client->Subscribe("bench.rt", [&](const natslink::Message&) { got.fetch_add(1); }, &error);
  while (!client->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<double> micros;
  const std::string payload(150, 'x');
  for (auto _ : state) {
    // The count is read before publishing, so a message that arrives before the loop below starts
    // is still noticed.
    const uint64_t before = got.load();
    const auto start = Clock::now();
    client->Publish("bench.rt", payload);
    // Spins without sleeping, since a sleep would add its own length to the latency.
    while (got.load() == before) {
    }
    micros.push_back(MicrosSince(start));
  }
  Percentiles(state, std::move(micros));
}
// Real time is used because much of the wait is spent in other processes, which this one's CPU
// time would not show.
BENCHMARK(BM_NatsRoundTrip)->Iterations(2000)->UseRealTime();

void BM_QuoteToTable(benchmark::State& state) {
  Rig rig;
  if (const std::string why = rig.StartNats(); !why.empty()) return state.SkipWithError(why.c_str());
  const std::string table = (rig.dir() / "quote-table.bin").string();
  rig.Start({QUOTE_FEED_PATH, "nats-bridge", "--nats", rig.url(), "--table", table}, "bridge.log");
  if (const std::string why = rig.WaitFor("bridge.log", " into "); !why.empty()) return state.SkipWithError(why.c_str());
  std::string error;
  auto client = natslink::NatsClient::Connect(rig.url(), "bench", nullptr, &error);
  while (!client->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  quotelink::QuoteUpdate quote;
  quote.market = '1';
  quote.code = "10009999";
  quote.last = 1.0;
  const std::string subject = quotelink::QuoteSubject("md", quote);
  std::unique_ptr<quotelink::QuoteTableReader> reader;
  // Core NATS keeps nothing for late subscribers, so the quote is published again on each try
  // until the table can be opened, for at least 4 s (200 times 20 ms).
  for (int i = 0; i < 200 && reader == nullptr; ++i) {
    client->Publish(subject, quotelink::EncodeQuoteMessage(quote));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader = quotelink::QuoteTableReader::Open(table, &error);
  }
  if (reader == nullptr) return state.SkipWithError(("no table: " + error).c_str());
  alignas(8) unsigned char image[quotelink::kRecordSize];
  std::vector<double> micros;
  double price = 1.0;
  for (auto _ : state) {
    // Each iteration needs a price different from the last, or the old record would end the wait
    // at once. Over 2000 iterations it climbs from 1.0 to about 1.2.
    price += 0.0001;
    quote.last = price;
    // Encoded before the clock starts, so the figure covers publishing, the bridge and the table
    // but not the encoding.
    const std::string message = quotelink::EncodeQuoteMessage(quote);
    const auto start = Clock::now();
    client->Publish(subject, message);
    for (;;) {
      // The comparison is exact, so the message and the table record must both carry the double
      // unchanged; any rounding on the way would end in the timeout below.
      if (reader->Read('1', "10009999", image) && quotelink::DecodeRecord(image).last == price) break;
      // 2e6 microseconds is 2 s.
      if (MicrosSince(start) > 2e6) return state.SkipWithError("a quote never reached the table");
    }
    micros.push_back(MicrosSince(start));
  }
  Percentiles(state, std::move(micros));
}
BENCHMARK(BM_QuoteToTable)->Iterations(2000)->UseRealTime();

// An SSE client as a plain socket: counts the push events it has read.
struct SseClient {
  int fd = -1;
  std::string buffer;
  int pushes = 0;
};

// The socket is non-blocking, so connect normally returns before the connection is made. Its
// outcome shows up later through epoll, when the socket becomes writable.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// A 9701 reply of 35 rows with their legs, about the size a full board gives.
std::string SampleReply() {
  json rows = json::array();
  for (int i = 0; i < 35; ++i) {
    json legs = json::array();
    for (int l = 0; l < 2; ++l) {
      // The codes run without repeats from 10004000 (row 0, leg 0) to 10004069 (row 34, leg 1).
      legs.push_back({{"stock_code", "1000" + std::to_string(4000 + i * 2 + l)}, {"market_no", "1"},
                      {"entrust_direction", l == 0 ? "1" : "2"}, {"entrust_unit", 1}, {"entrust_price", 0.1234 + i},
                      {"exercise_date", 20270625}, {"expiration_days", 180}});
    }
    rows.push_back({{"invest_plan_name", "510050 vertical " + std::to_string(i)}, {"invest_plan_type", "1"},
                    {"low_yield", 12.5 - i}, {"high_yield", 30.25 - i}, {"open_amount", 10}, {"deposit_Interest", 0.5},
                    {"deposit_value", 1234.5}, {"total_fee", 3.2}, {"total_cost", 2345.6}, {"low_yield_ratio", 0.005},
                    {"heigh_yield_ratio", 0.01}, {"stock_detail", {{"columns", json::array()}, {"rows", legs}}},
                    {"arbi_type", 1}, {"days_to_expiry", 180}, {"capital", 2345.6}, {"annual_yield_ratio", 0.01}});
  }
  return json{{"columns", json::array({json{{"name", "invest_plan_name"}}})}, {"rows", rows}}.dump();
}

// Starts the edges, opens every client, lets the subscriptions settle, and then times each publish
// until the pushes are in. A single thread drives all clients through `pump`, so its reading and
// parsing are part of the measured time.
void BM_RelayFanout(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int edges = clients > 1 ? 2 : 1;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Each client holds a descriptor here and another in its edge. The soft limit is raised before
  // the edges start because children inherit it.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  Rig rig;
  if (const std::string why = rig.StartNats(); !why.empty()) return state.SkipWithError(why.c_str());
  std::vector<int> ports;
  for (int e = 0; e < edges; ++e) {
    const std::string log = "edge" + std::to_string(e) + ".log";
    // Port 0 lets the system choose, and the edge's log then tells which port it got.
    rig.Start({ARBI_HOST_PATH, "serve", "--relay", rig.url(), "--listen", "127.0.0.1:0", "--log-level", "warn",
               "--max-streams", "2000"},
              log);
    if (const std::string why = rig.WaitFor(log, "listening on"); !why.empty()) return state.SkipWithError(why.c_str());
    const std::string text = ReadAll(rig.dir() / log);
    const size_t at = text.find("127.0.0.1:", text.find("listening on"));
    ports.push_back(std::atoi(text.c_str() + at + 10));
  }
  std::string error;
  auto host = natslink::NatsClient::Connect(rig.url(), "bench host", nullptr, &error);
  std::atomic<int> asks{0};
  // Subscribed before any client connects, so that requests the edges publish on this subject are
  // not missed.
  auto ask_sub = host->Subscribe("arb.open.9701", [&](const natslink::Message&) { asks.fetch_add(1); }, &error);
  while (!host->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const int epoll = epoll_create1(0);
  std::vector<SseClient> sse(clients);
  const std::string request = "GET /api/subscribe/9701?show_amount=35&invest_plan_type=1 HTTP/1.1\r\nHost: bench\r\n\r\n";
  for (int i = 0; i < clients; ++i) {
    // Clients alternate between the edges: even indexes go to the first and odd ones to the
    // second.
    sse[i].fd = ConnectTo(ports[i % edges]);
    epoll_event event{};
    // Writability signals that the connection is up and the request can go out.
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, sse[i].fd, &event);
  }
  std::vector<bool> sent(clients, false);
  int total_pushes = 0;
  std::vector<double> arrivals;  // microseconds after iteration_start, one per client push
  Clock::time_point iteration_start = Clock::now();
  epoll_event events[256];
  char chunk[65536];
  // Events of other kinds do not match this line and are not counted.
  const std::string marker = "event: push\n";
  // Reads what is there; counts complete push events.
  auto pump = [&](int timeout_ms) {
    // At most 256 sockets are handled per call. epoll is level-triggered here, so the rest are
    // reported again by the next call.
    const int n = epoll_wait(epoll, events, 256, timeout_ms);
    for (int k = 0; k < n; ++k) {
      SseClient& c = sse[events[k].data.u32];
      const int i = static_cast<int>(events[k].data.u32);
      if ((events[k].events & EPOLLOUT) && !sent[i]) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the benchmark.
        if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) sent[i] = true;
        epoll_event event{};
        // Interest in writing is dropped, because an idle socket is nearly always writable and
        // would wake every later epoll_wait.
        event.events = EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
      }
      if (events[k].events & EPOLLIN) {
        // Reads until recv has nothing more to give, which on a non-blocking socket is an error
        // return rather than a wait.
        for (;;) {
          const ssize_t got = recv(c.fd, chunk, sizeof chunk, 0);
          if (got <= 0) break;
          c.buffer.append(chunk, static_cast<size_t>(got));
        }
        for (size_t at; (at = c.buffer.find(marker)) != std::string::npos;) {
          // A blank line ends an SSE event. A push that has only partly arrived stays in the
          // buffer until a later read completes it.
          const size_t end = c.buffer.find("\n\n", at);
          if (end == std::string::npos) break;
          ++c.pushes;
          ++total_pushes;
          arrivals.push_back(MicrosSince(iteration_start));
          // Erasing from the start also discards any other events that came before this push.
          c.buffer.erase(0, end + 2);
        }
        // Keeps unmatched input from piling up across 1000 clients. A push must stay well below 1
        // MiB, or it could be dropped half-read.
        if (c.buffer.size() > (1 << 20)) c.buffer.clear();
      }
    }
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (asks.load() < edges && Clock::now() < deadline) pump(10);
  // Every client's channel exists once its subscribed event came: wait until all are in.
  for (int i = 0; i < 200; ++i) pump(10);
  // The sample is parsed again so that it nests as a JSON object and not as a quoted string.
  const std::string payload = json{{"shard", ""}, {"time_ms", 0}, {"reply", json::parse(SampleReply())}}.dump();
  // The hashed fields must carry the same values as the query string in `request`; with others,
  // the subject would differ from the one the clients' subscription stands for.
  const std::string subject =
      "arb.9701." + arbihost::RequestHash(9701, {{"invest_plan_type", 'S', "1"}, {"show_amount", 'S', "35"}});
  std::vector<double> all_in, median_client;
  for (auto _ : state) {
    // The target is relative to the running total, so pushes from earlier iterations do not count.
    // It checks the number of pushes, not which client got them.
    const int want = total_pushes + clients;
    arrivals.clear();
    // `pump` captures this by reference and measures arrivals from it, so it must be set before
    // the publish.
    iteration_start = Clock::now();
    host->Publish(subject, payload);
    while (total_pushes < want) {
      pump(100);
      if (Clock::now() - iteration_start > std::chrono::seconds(10)) {
        close(epoll);
        for (SseClient& c : sse) close(c.fd);
        // The subtraction gives this iteration's pushes: with 1000 clients and the total 10 short
        // of `want`, it reports 990.
        return state.SkipWithError(("only " + std::to_string(total_pushes - want + clients) + " of " +
                                    std::to_string(clients) + " clients got the push").c_str());
      }
    }
    // This is the time of the slowest client, whereas `median_client` records the typical one.
    all_in.push_back(MicrosSince(iteration_start));
    std::sort(arrivals.begin(), arrivals.end());
    median_client.push_back(arrivals[arrivals.size() / 2]);
  }
  Percentiles(state, all_in);
  std::sort(median_client.begin(), median_client.end());
  // A median of medians: the middle iteration's middle client.
  state.counters["client_p50_us"] = median_client[median_client.size() / 2];
  state.counters["push_bytes"] = static_cast<double>(payload.size());
  close(epoll);
  for (SseClient& c : sse) close(c.fd);
}

BENCHMARK(BM_RelayFanout)->Arg(1)->Arg(1000)->Iterations(30)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
