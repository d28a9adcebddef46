// Load run of `arbi-host serve`: a demo working directory with a moving market (quote-feed
// simulate), then many SSE subscriptions at once through the real HTTP server for a while, then all
// closed. Measures the largest gap between two pushes of one stream against SleepMs, the server's
// RSS idle, at its peak and after the streams closed, the threads left behind, and the time from
// SIGTERM to exit; the 2803 streams' gaps also on their own (their cycles wait on the database).
// Run it as `taskset -c 0,1 build/bin/serve_load` (server, feed and clients share
// the two cores).
//
// Settings (environment): ARBI_LOAD_STREAMS (1000), ARBI_LOAD_SECONDS (60), ARBI_LOAD_SLEEP_MS
// (500), ARBI_LOAD_CLOSE_STREAMS (100: the 2803 subscriptions among them), ARBI_LOAD_DISTINCT (10:
// distinct 9701 requests shared by the rest), ARBI_LOAD_BOARD (demo; "full": make_board's full-market
// board and quotes instead of the demo's).
// What an idle stream costs: ARBI_LOAD_SLEEP_MS=30000 ARBI_LOAD_SECONDS=20 (one push each, then all
// wait): the peak less the idle RSS and the kept monitors of the distinct requests, per stream.
// BM_ServeChangeToPush (below) measures a quote write -> the SSE push of a push_mode=change stream.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/quotelink/quote_table.h"
#include "platform/quotelink/quotes_csv.h"
#include "platform/vantix/board_csv.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string BinDir() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/'));
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int RunToEnd(const std::vector<std::string>& args, const std::string& out_path) {
  const pid_t pid = Spawn(args, out_path);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// User and system CPU seconds of `pid` so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int Threads(pid_t pid) {
  int n = 0;
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

int Connect(int port, bool blocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// One GET on a fresh connection; the whole answer (the server closes after it).
std::string Get(int port, const std::string& path) {
  const int fd = Connect(port, true);
  if (fd < 0) return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return {};
  }
  std::string answer;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 5000) > 0) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

struct Stream {
  int fd = -1;
  std::string request;
  bool sent = false;
  bool subscribed = false;
  bool failed = false;
  std::string tail;  // the end of what came, for a marker split between two reads
  std::string head;  // the first bytes, for a refusal's reason
  Clock::time_point last_push{};
  int pushes = 0;
  double max_gap_ms = 0;
  bool close_monitor = false;  // a 2803 stream (else 9701)
};

constexpr const char kPushMarker[] = "event: push";
constexpr const char kSubscribedMarker[] = "event: subscribed";

void Take(Stream& s, const char* data, size_t n, Clock::time_point now, std::vector<double>* gaps,
          std::vector<double>* close_gaps) {
  if (s.head.size() < 200) s.head.append(data, std::min(n, 200 - s.head.size()));
  std::string text = s.tail;
  text.append(data, n);
  const size_t fresh_from = s.tail.size();
  for (size_t at = text.find(kPushMarker); at != std::string::npos; at = text.find(kPushMarker, at + 1)) {
    if (at + sizeof kPushMarker - 1 <= fresh_from) continue;  // counted with the previous read
    if (s.pushes > 0) {
      const double gap = std::chrono::duration<double, std::milli>(now - s.last_push).count();
      s.max_gap_ms = std::max(s.max_gap_ms, gap);
      gaps->push_back(gap);
      if (s.close_monitor) close_gaps->push_back(gap);
    }
    s.last_push = now;
    ++s.pushes;
  }
  if (!s.subscribed && text.find(kSubscribedMarker) != std::string::npos) s.subscribed = true;
  if (!s.subscribed && s.head.rfind("HTTP/1.1 200", 0) != 0 && s.head.size() >= 12) s.failed = true;
  const size_t keep = sizeof kSubscribedMarker;
  s.tail = text.size() > keep ? text.substr(text.size() - keep) : text;
}

// ARBI_LOAD_BOARD=full: make_board's full-market board instead of the demo's.
bool FullBoard() {
  const char* setting = std::getenv("ARBI_LOAD_BOARD");
  return setting != nullptr && std::string(setting) == "full";
}

// The demo working directory in `demo`; with `full_board` the full-market board of make_board in
// place of the demo's, its quotes loaded into a new table. False (the benchmark skipped) on failure.
bool MakeWorkdir(const std::string& bin, const std::string& work, const std::string& demo, bool full_board,
                 benchmark::State& state) {
  if (RunToEnd({bin + "/arbi-host", "demo-data", demo, "--seed", "11"}, work + "/demo-data.out") != 0) {
    state.SkipWithError("arbi-host demo-data failed");
    return false;
  }
  if (!full_board) return true;
  std::remove((demo + "/quote-table.bin").c_str());
  if (RunToEnd({bin + "/make_board", "--board", demo + "/option-board.csv", "--quotes", demo + "/quotes.csv"},
               work + "/make_board.out") != 0 ||
      RunToEnd({bin + "/quote-feed", "load", demo + "/quotes.csv", "--table", demo + "/quote-table.bin"},
               work + "/load.out") != 0) {
    state.SkipWithError("make_board or quote-feed load failed");
    return false;
  }
  return true;
}

void BM_ServeLoad(benchmark::State& state) {
  const int streams = EnvInt("ARBI_LOAD_STREAMS", 1000);
  const int seconds = EnvInt("ARBI_LOAD_SECONDS", 60);
  const int sleep_ms = EnvInt("ARBI_LOAD_SLEEP_MS", 500);
  const int close_streams = EnvInt("ARBI_LOAD_CLOSE_STREAMS", 100);
  const int distinct = std::max(1, EnvInt("ARBI_LOAD_DISTINCT", 10));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const std::string bin = BinDir();
  char dir_template[] = "/tmp/serve_load.XXXXXX";
  const std::string work = mkdtemp(dir_template);
  const std::string demo = work + "/demo";
  const bool full_board = FullBoard();
  if (!MakeWorkdir(bin, work, demo, full_board, state)) return;
  const pid_t feed = Spawn({bin + "/quote-feed", "simulate", "--board", demo + "/option-board.csv", "--table",
                            demo + "/quote-table.bin", "--seed", "5", "--interval-ms", "250"},
                           work + "/feed.out");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t server = Spawn({bin + "/arbi-host", "serve", "--workdir", demo, "--listen", "127.0.0.1:0", "--log-file",
                              work + "/serve.log", "--log-level", "warn", "--max-streams",
                              std::to_string(std::max(streams, 1024))},
                             work + "/serve.out");
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string out = ReadText(work + "/serve.out");
    const size_t at = out.find("listening on http://127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + std::strlen("listening on http://127.0.0.1:"));
  }
  if (port == 0) {
    state.SkipWithError("arbi-host serve did not start");
    kill(server, SIGKILL);
    kill(feed, SIGKILL);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rss_idle = RssKb(server);
  const int threads_idle = Threads(server);

  std::vector<Stream> all(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    Stream& s = all[static_cast<size_t>(i)];
    std::string path;
    s.close_monitor = i < close_streams;
    if (i < close_streams) {
      path = "/api/subscribe/2803?operator_no=" + std::to_string(7 + i % 2) + "&price_type=1&SleepMs=" +
             std::to_string(sleep_ms);
    } else {
      const int kind = i % distinct;
      path = "/api/subscribe/9701?invest_plan_type=1,2,3,5,6,7,8&price_type=1&amount_type=3&show_amount=" +
             std::to_string(5 + kind) + "&riskfree_rate=0.015&SleepMs=" + std::to_string(sleep_ms);
    }
    s.request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    s.fd = Connect(port, false);
    if (s.fd < 0) s.failed = true;
  }

  std::vector<double> gaps;
  std::vector<double> close_gaps;
  gaps.reserve(static_cast<size_t>(streams) * static_cast<size_t>(seconds) * 1000 / static_cast<size_t>(sleep_ms) + 16);
  long rss_peak = rss_idle;
  int threads_peak = threads_idle;
  int lost = 0;
  const auto started = Clock::now();
  const auto end = started + std::chrono::seconds(seconds);
  auto next_sample = started;
  // Gaps count from the time every stream is open and has had its first push.
  bool settled = false;
  Clock::time_point settled_at = started;
  double cpu_at_settle = CpuSeconds(server);
  for (auto _ : state) {
    std::vector<pollfd> fds(all.size());
    char buffer[65536];
    while (Clock::now() < end) {
      for (size_t i = 0; i < all.size(); ++i) {
        fds[i] = pollfd{all[i].fd, static_cast<short>(all[i].sent ? POLLIN : POLLOUT), 0};
        if (all[i].fd < 0) fds[i].fd = -1;
      }
      poll(fds.data(), fds.size(), 100);
      const auto now = Clock::now();
      for (size_t i = 0; i < all.size(); ++i) {
        Stream& s = all[i];
        if (s.fd < 0 || fds[i].revents == 0) continue;
        if (!s.sent) {
          if (send(s.fd, s.request.data(), s.request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.request.size())) {
            s.sent = true;
          } else {
            s.failed = true;
          }
          continue;
        }
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          close(s.fd);
          s.fd = -1;
          ++lost;
          continue;
        }
        Take(s, buffer, static_cast<size_t>(n), now, &gaps, &close_gaps);
      }
      if (!settled && std::all_of(all.begin(), all.end(), [](const Stream& s) { return s.pushes > 0 || s.failed || s.fd < 0; })) {
        settled = true;
        gaps.clear();
        close_gaps.clear();
        for (Stream& s : all) s.max_gap_ms = 0;
        state.counters["open_s"] = std::chrono::duration<double>(now - started).count();
        settled_at = now;
        cpu_at_settle = CpuSeconds(server);
      }
      if (now >= next_sample) {
        rss_peak = std::max(rss_peak, RssKb(server));
        threads_peak = std::max(threads_peak, Threads(server));
        next_sample = now + std::chrono::seconds(1);
      }
    }
  }
  // Cores the server kept busy while every stream was open.
  const double busy_cores =
      (CpuSeconds(server) - cpu_at_settle) / std::chrono::duration<double>(Clock::now() - settled_at).count();
  state.counters["server_busy_cores"] = busy_cores;
  for (Stream& s : all) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
  }
  // The subscriptions end at their next push, the loop threads with them.
  int open_after = -1;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string health = Get(port, "/healthz");
    const size_t at = health.find("\"subscriptions\":");
    open_after = at == std::string::npos ? -1 : std::atoi(health.c_str() + at + 16);
    if (open_after == 0 && Threads(server) <= threads_idle) break;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rss_after = RssKb(server);
  const int threads_after = Threads(server);

  const auto stop_started = Clock::now();
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_started).count();
  kill(feed, SIGTERM);
  waitpid(feed, nullptr, 0);

  int failed = 0, never_pushed = 0, late = 0, close_late = 0;
  double max_gap = 0, close_max_gap = 0;
  for (const Stream& s : all) {
    failed += s.failed ? 1 : 0;
    never_pushed += s.pushes == 0 ? 1 : 0;
    max_gap = std::max(max_gap, s.max_gap_ms);
    if (s.close_monitor) close_max_gap = std::max(close_max_gap, s.max_gap_ms);
  }
  for (double g : gaps) late += g > 1.5 * sleep_ms ? 1 : 0;
  for (double g : close_gaps) close_late += g > 1.5 * sleep_ms ? 1 : 0;
  state.counters["close_max_gap_ratio"] = close_max_gap / sleep_ms;
  state.counters["close_late_gaps"] = close_late;
  std::sort(gaps.begin(), gaps.end());
  const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
  state.counters["streams"] = streams;
  state.counters["sleep_ms"] = sleep_ms;
  state.counters["pushes"] = static_cast<double>(gaps.size());
  state.counters["max_gap_ratio"] = max_gap / sleep_ms;
  state.counters["p99_gap_ratio"] = p99 / sleep_ms;
  state.counters["late_gaps"] = late;
  state.counters["failed"] = failed;
  state.counters["never_pushed"] = never_pushed;
  state.counters["closed_by_server"] = lost;
  state.counters["rss_idle_mb"] = rss_idle / 1024.0;
  state.counters["rss_peak_mb"] = rss_peak / 1024.0;
  state.counters["rss_after_mb"] = rss_after / 1024.0;
  state.counters["threads_idle"] = threads_idle;
  state.counters["threads_peak"] = threads_peak;
  state.counters["threads_left"] = threads_after - threads_idle;
  state.counters["open_after"] = open_after;
  state.counters["stop_ms"] = stop_ms;
  state.counters["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("serve_load: %d streams (%d of 2803, %d distinct 9701 requests), %s board, SleepMs %d, %d s on this "
              "CPU set\n"
              "  pushes %zu; max gap %.0f ms (%.2f x SleepMs), p99 %.0f ms; %d gaps over 1.5 x; %d refused, %d without "
              "a push, %d closed by the server\n"
              "  server busy %.2f cores while all were open\n"
              "  of them 2803: %zu pushes, max gap %.2f x SleepMs, %d gaps over 1.5 x\n"
              "  RSS idle %.1f MB, peak %.1f MB, after close %.1f MB; threads idle %d, peak %d, left %d; "
              "subscriptions open after %d\n"
              "  SIGTERM to exit %.0f ms, exit code %d; logs in %s\n",
              streams, close_streams, distinct, full_board ? "full-market" : "demo", sleep_ms, seconds, gaps.size(),
              max_gap, max_gap / sleep_ms, p99, late, failed, never_pushed, lost, busy_cores, close_gaps.size(),
              close_max_gap / sleep_ms, close_late, rss_idle / 1024.0, rss_peak / 1024.0, rss_after / 1024.0,
              threads_idle, threads_peak, threads_after - threads_idle, open_after, stop_ms,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, work.c_str());
}

BENCHMARK(BM_ServeLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Quote-table write -> SSE "push" event of a push_mode=change subscription through `arbi-host serve`:
// the demo working directory, no feed; the benchmark is the table's writer. Each of 1,000 writes
// toggles a planted mispricing (the highest call strike of the first underlying's first month
// priced far above the lower strikes, or back), so every write changes the reply. Reports p50,
// p99 and max of write -> event received; and as the floor of the same run, the median time from
// opening a subscription of a request not seen before to its first push (one cycle computed afresh:
// a full scan, the reply, its Reply JSON, through the same server and socket path).
void BM_ServeChangeToPush(benchmark::State& state) {
  const int changes = static_cast<int>(state.range(0));
  const std::string bin = BinDir();
  char dir_template[] = "/tmp/serve_latency.XXXXXX";
  const std::string work = mkdtemp(dir_template);
  const std::string demo = work + "/demo";
  const bool full_board = FullBoard();
  if (!MakeWorkdir(bin, work, demo, full_board, state)) return;
  vantix::BoardReadResult board = vantix::ReadBoard(demo + "/option-board.csv", "");
  std::map<std::pair<int, std::string>, quotelink::QuoteUpdate> quotes;
  quotelink::ReadQuotesCsv(demo + "/quotes.csv", [&](const quotelink::QuoteUpdate& q, int) {
    quotes[{q.market, q.code}] = q;
  });
  const vantix::BoardRow* target = nullptr;
  for (const vantix::BoardRow& row : board.rows) {
    if (row.warrant_type != "1" || quotes.count({row.market_no[0], row.stock_code}) == 0) continue;
    if (target == nullptr) {
      target = &row;
      continue;
    }
    if (row.target_inter_code != target->target_inter_code || row.exercise_date != target->exercise_date) continue;
    if (row.exercise_price > target->exercise_price) target = &row;
  }
  std::string error;
  auto writer = quotelink::QuoteTableWriter::Open(demo + "/quote-table.bin", 65536, &error);
  if (!board.ok || target == nullptr || !writer) {
    state.SkipWithError(("no board, quotes or table: " + board.error + error).c_str());
    return;
  }
  const quotelink::QuoteUpdate normal = quotes.at({target->market_no[0], target->stock_code});
  quotelink::QuoteUpdate planted = normal;
  for (int i = 0; i < 5; ++i) {
    planted.bid[i] = normal.ask[0] * 20 + 1.0;
    planted.ask[i] = planted.bid[i] + 0.001;
  }
  const pid_t server = Spawn({bin + "/arbi-host", "serve", "--workdir", demo, "--listen", "127.0.0.1:0", "--log-file",
                              work + "/serve.log", "--log-level", "warn"},
                             work + "/serve.out");
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string out = ReadText(work + "/serve.out");
    const size_t at = out.find("listening on http://127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + std::strlen("listening on http://127.0.0.1:"));
  }
  if (port == 0) {
    state.SkipWithError("arbi-host serve did not start");
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return;
  }
  const std::string fields = "invest_plan_type=1,2,3,5,6,7,8&price_type=1&amount_type=3&riskfree_rate=0.015";
  std::vector<double> latencies_ms;
  std::vector<double> fresh_cycles_ms;
  int lost = 0;
  for (auto _ : state) {
    // Opens a stream of `query`; -1 when it could not be sent.
    auto open_stream = [&](const std::string& query) {
      const int fd = Connect(port, true);
      const std::string request = "GET /api/subscribe/9701?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
      if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return -1;
      }
      return fd;
    };
    char buffer[65536];
    std::vector<double> unused;
    // Reads `fd` until `stream` has had `pushes` pushes; false after `timeout_ms` without one.
    auto read_until = [&](int fd, Stream& stream, int pushes, int timeout_ms) {
      pollfd p{fd, POLLIN, 0};
      while (stream.pushes < pushes) {
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        Take(stream, buffer, static_cast<size_t>(n), Clock::now(), &unused, &unused);
      }
      return true;
    };
    const int fd = open_stream(fields + "&show_amount=10&SleepMs=5000&push_mode=change&min_interval_ms=0");
    Stream stream;
    if (fd < 0 || !read_until(fd, stream, 1, 10000)) {
      state.SkipWithError("no first push");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < changes; ++i) {
      const int before = stream.pushes;
      const auto written = Clock::now();
      writer->Put(i % 2 == 0 ? planted : normal, &error);
      if (!read_until(fd, stream, before + 1, 2000)) {
        ++lost;
        continue;
      }
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(stream.last_push - written).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    close(fd);
    // The floor: requests no subscription asked before (another show_amount each), one at a time.
    for (int k = 0; k < 30; ++k) {
      const auto opened = Clock::now();
      const int fresh = open_stream(fields + "&show_amount=" + std::to_string(11 + k) + "&SleepMs=5000");
      Stream first;
      if (fresh >= 0 && read_until(fresh, first, 1, 10000)) {
        fresh_cycles_ms.push_back(std::chrono::duration<double, std::milli>(first.last_push - opened).count());
      }
      if (fresh >= 0) close(fresh);
    }
  }
  writer->Put(normal, &error);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  const double floor_ms = Percentile(fresh_cycles_ms, 0.50);
  const double p50 = Percentile(latencies_ms, 0.50);
  const double p99 = Percentile(latencies_ms, 0.99);
  const double max = latencies_ms.empty() ? 0.0 : *std::max_element(latencies_ms.begin(), latencies_ms.end());
  state.counters["changes"] = changes;
  state.counters["lost"] = lost;
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = max;
  state.counters["fresh_cycle_p50_ms"] = floor_ms;
  std::printf("serve change -> SSE push, %s board: %d changes, %d lost; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n"
              "  floor, a new request's subscribe -> first push (median of %zu) %.2f ms: p50 %.2f x, p99 %.2f x\n",
              full_board ? "full-market" : "demo", changes, lost, p50, p99, max, fresh_cycles_ms.size(), floor_ms,
              floor_ms > 0 ? p50 / floor_ms : 0.0, floor_ms > 0 ? p99 / floor_ms : 0.0);
}

BENCHMARK(BM_ServeChangeToPush)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
