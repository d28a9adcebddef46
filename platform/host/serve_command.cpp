// arbi-host serve: the plug-in behind the HTTP API until SIGINT or SIGTERM, then every
// subscription ended, OnStop and OnUnload.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/host_options.h"
#include "platform/host/http_api.h"
#include "platform/host/serve_options.h"
#include "platform/host/sse_publisher.h"

#ifndef ARBI_SOURCE_DIR
#define ARBI_SOURCE_DIR ""
#endif

namespace arbihost {

namespace {

constexpr std::size_t kMaxStreams = 32;

void PrintUsage() { PrintCommandHelp("serve", stderr); }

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
  if (!args.token_file.empty() && !ReadTokenFile(args.token_file, &settings.token, &error)) {
    std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
    return 2;
  }
  if (!IsLoopbackHost(args.host) && settings.token.empty()) {
    std::fprintf(stderr,
                 "arbi-host serve: refusing to serve on %s without --token-file (only loopback addresses are "
                 "served without a token)\n",
                 args.host.c_str());
    return 2;
  }
  settings.web_root = FindWebRoot(args.web_root);

  // SIGINT and SIGTERM are taken by sigwait below: every thread started from here on (the
  // plug-in's included) keeps them blocked. A client gone mid-write must not end the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  hostkit::Host host;
  AttachLogOutput(host);
  struct stat token_stat {};
  if (!args.token_file.empty() && ::stat(args.token_file.c_str(), &token_stat) == 0 && (token_stat.st_mode & 077) != 0) {
    host.log().Record(2, "[arbi-host] the token file " + args.token_file +
                             " can be read by other users (chmod 600 it)");
  }
  // The streams (and the call contexts of their subscriptions) outlive the plug-in's stop.
  SseStreams streams(host, kMaxStreams);
  hostkit::PluginSession session(host);
  if (const int rc = StartPlugin(session); rc != 0) return rc;

  httplib::Server server;
  // One thread per open stream, and some for the calls beside them.
  server.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
  HttpApi api(session, streams, settings);
  api.Install(server);
  int port = args.port;
  const bool bound = port == 0 ? (port = server.bind_to_any_port(args.host)) > 0 : server.bind_to_port(args.host, port);
  if (!bound) {
    host.log().Record(3, "[arbi-host] cannot listen on " + args.host + ":" + std::to_string(args.port));
    session.Stop();
    return 1;
  }
  // A listener that ends by itself (not by stop) wakes the wait below like a signal would.
  std::atomic<bool> stopping{false};
  std::atomic<bool> listen_failed{false};
  std::thread listener([&] {
    server.listen_after_bind();
    if (!stopping) {
      listen_failed = true;
      ::kill(::getpid(), SIGTERM);
    }
  });
  const std::string url = "http://" + (args.host.find(':') != std::string::npos ? "[" + args.host + "]" : args.host) +
                          ":" + std::to_string(port) + "/";
  host.log().Record(1, "[arbi-host] serving on " + url + (settings.token.empty() ? "" : " (token required)") +
                           (settings.web_root.empty() ? "; no dashboard page found" : "; dashboard from " + settings.web_root));
  std::printf("arbi-host serve: listening on %s\n", url.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  stopping = true;
  if (listen_failed) {
    host.log().Record(3, "[arbi-host] the HTTP listener stopped by itself: ending subscriptions, then OnStop and OnUnload");
  } else {
    host.log().Record(1, std::string("[arbi-host] ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                             ": ending subscriptions, then OnStop and OnUnload");
  }
  streams.CloseAll();
  server.stop();
  listener.join();
  session.Stop();
  host.log().Record(1, "[arbi-host] OnStop and OnUnload done; bye");
  return listen_failed ? 1 : 0;
}

}  // namespace arbihost
