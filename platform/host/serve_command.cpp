// arbi-host serve: the plug-in behind the HTTP API until SIGINT or SIGTERM, then every
// subscription ended, OnStop and OnUnload.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/heap_trim.h"
#include "platform/host/host_options.h"
#include "platform/host/http_api.h"
#include "platform/host/http_router.h"
#include "platform/host/http_server.h"
#include "platform/host/relay_api.h"
#include "platform/host/result_bus.h"
#include "platform/host/serve_options.h"
#include "platform/quotelink/quote_table.h"
#include "platform/host/sse_publisher.h"
#include "port/mutex.h"

#ifndef ARBI_SOURCE_DIR
#define ARBI_SOURCE_DIR ""
#endif

namespace arbihost {

namespace {

// Everything after SIGTERM, the plug-in's stop included, within this; then the process ends anyway.
constexpr std::chrono::milliseconds kStopDeadline{4500};
// Of which the HTTP side (answers being written, the last chunks of the streams) gets this much.
constexpr std::chrono::milliseconds kHttpGrace{1500};

void PrintUsage() { PrintCommandHelp("serve", stderr); }
// Ends the process if the orderly stop has not finished by the deadline (a plug-in call or cycle
// that does not return must not keep a stopped service alive).
class StopWatchdog {
 public:
  StopWatchdog(hostkit::Host& host, std::chrono::milliseconds deadline)
      : thread_([this, &host, deadline] {
          port::MutexLock lock(mutex_);
          const auto until = std::chrono::steady_clock::now() + deadline;
          while (!done_ && done_changed_.WaitUntil(mutex_, until)) {
          }
          if (done_) return;
          host.log().Record(3, "[arbi-host] the stop took longer than " + std::to_string(deadline.count()) +
                                   " ms; exiting without waiting for the rest");
          std::_Exit(1);
        }) {}
  ~StopWatchdog() {
    {
      port::MutexLock lock(mutex_);
      done_ = true;
    }
    done_changed_.NotifyAll();
    thread_.join();
  }

 private:
  port::Mutex mutex_;
  port::CondVar done_changed_;
  bool done_ ARBI_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// --web-root, else the installed share/arbimonitor/web beside the binary, else the source tree's.
std::string FindWebRoot(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!given.empty()) return fs::absolute(given, ec).string();
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = (self.parent_path() / ".." / "share" / "arbimonitor" / "web").lexically_normal();
    if (fs::exists(installed / "index.html", ec)) return installed.string();
  }
  const fs::path source = fs::path(ARBI_SOURCE_DIR) / "web";
  if (!std::string(ARBI_SOURCE_DIR).empty() && fs::exists(source / "index.html", ec)) return source.string();
  return {};
}

}  // namespace

int RunServeCommand(int argc, char** argv) {
  ServeArguments args;
  std::string error;
  if (!ParseServeArguments(argc, argv, &args, &error)) {
    std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
    PrintUsage();
    return 2;
  }
  HttpApiSettings settings;
  if (!args.token_file.empty()) {
    auto tokens = std::make_shared<TokenTable>();
    if (!TokenTable::Load(args.token_file, tokens.get(), &error)) {
      std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
      return 1;
    }
    settings.tokens = tokens;
  }
  if (!IsLoopbackHost(args.host) && settings.tokens == nullptr) {
    std::fprintf(stderr,
                 "arbi-host serve: refusing to serve on %s without --token-file (only loopback addresses are "
                 "served without a token)\n",
                 args.host.c_str());
    return 2;
  }
  settings.web_root = FindWebRoot(args.web_root);
  if (!args.relay_url.empty()) return RunRelayServe(args, settings.tokens, settings.web_root);
  settings.shard = args.shard;

  // SIGINT, SIGTERM and SIGHUP are taken by sigwait below: every thread started from here on (the
  // plug-in's included) keeps them blocked. A client gone mid-write must not end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Many threads (one per subscription) each with its own malloc arena would keep what a closed
  // stream used: a few arenas shared by all give it back.
  mallopt(M_ARENA_MAX, 4);

  hostkit::Host host;
  AttachLogOutput(host);
  if (settings.tokens != nullptr) {
    std::string names;
    for (const TokenHolder& holder : settings.tokens->holders()) {
      names += (names.empty() ? "" : "; ") + holder.name + " reads " + holder.Describe();
    }
    host.log().Record(1, "[arbi-host] " + std::to_string(settings.tokens->holders().size()) + " token(s): " + names);
  }
  struct stat token_stat {};
  if (!args.token_file.empty() && ::stat(args.token_file.c_str(), &token_stat) == 0 && (token_stat.st_mode & 077) != 0) {
    host.log().Record(2, "[arbi-host] the token file " + args.token_file +
                             " can be read by other users (chmod 600 it)");
  }
  // The streams (and the call contexts of their subscriptions) outlive the plug-in's stop.
  SseStreams streams(host, static_cast<std::size_t>(args.max_streams));
  ServeMetrics metrics;
  streams.SetMetrics(&metrics);
  // Its subscriptions' contexts, like the streams', outlive the plug-in's stop.
  std::unique_ptr<ResultBus> bus;
  if (!args.publish_url.empty()) {
    ResultBusSettings bus_settings;
    bus_settings.url = args.publish_url;
    bus_settings.shard = args.shard;
    bus = std::make_unique<ResultBus>(host, bus_settings);
  }
  hostkit::PluginSession session(host);
  if (const int rc = StartPlugin(session); rc != 0) return rc;
  if (bus != nullptr) {
    if (!bus->Start(session, &error)) {
      host.log().Record(3, "[arbi-host] " + error);
      std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
      session.Stop();
      return 1;
    }
    settings.tap = bus.get();
    settings.nats_health = [&bus] { return bus->Health(); };
  }
  // After the plug-in's start: its first login may have rewritten if-config.xml's password.
  DatabaseProbe probe(std::filesystem::current_path().string() + "/if-config.xml",
                      std::filesystem::path(Options().plugin_path).parent_path().string(), args.db_check_ms);
  probe.Start();
  QuoteTableAge quotes(quotelink::DefaultTablePath());
  settings.probe = &probe;
  settings.quotes = &quotes;
  settings.metrics = &metrics;
  settings.stale_ms = args.stale_ms;

  HeapTrimmer trimmer([&streams] { return streams.kept_count(); }, std::chrono::milliseconds(1000));

  HttpRouter router;
  HttpApi api(session, streams, settings);
  api.Install(router);
  HttpServer server(router, HttpServerSettings{},
                    [&host](int level, const std::string& line) { host.log().Record(level, line); });
  if (!server.Listen(args.host, args.port, &error)) {
    host.log().Record(3, "[arbi-host] " + error);
    std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
    session.Stop();
    return 1;
  }
  server.Start();
  const std::string url = "http://" + (args.host.find(':') != std::string::npos ? "[" + args.host + "]" : args.host) +
                          ":" + std::to_string(server.port()) + "/";
  host.log().Record(1, "[arbi-host] serving on " + url + (settings.tokens == nullptr ? "" : " (token required)") +
                           (settings.web_root.empty() ? "; no dashboard page found" : "; dashboard from " + settings.web_root));
  std::printf("arbi-host serve: listening on %s\n", url.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) == 0 && signal_number == SIGHUP) {
    ReopenLogOutput(host);  // after logrotate moved the file away
  }
  StopWatchdog watchdog(host, kStopDeadline);
  host.log().Record(1, std::string("[arbi-host] ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                           ": ending subscriptions, then OnStop and OnUnload");
  streams.CloseAll();
  probe.Stop();
  if (!server.Stop(kHttpGrace)) {
    host.log().Record(3, "[arbi-host] a call was still running inside the plug-in " +
                             std::to_string(kHttpGrace.count()) + " ms after the stop; exiting without OnStop");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (bus != nullptr) bus->Stop();
  session.Stop();
  host.log().Record(1, "[arbi-host] OnStop and OnUnload done; bye");
  return 0;
}

}  // namespace arbihost
