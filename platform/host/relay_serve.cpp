// arbi-host serve --relay URL: an edge server. The HTTP API from the results on NATS, no plug-in,
// until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/http_server.h"
#include "platform/host/relay_api.h"
#include "platform/host/serve_options.h"

namespace arbihost {

// Blocks the calling thread until a stop signal arrives. Returns 1 when the hub cannot start or
// the address cannot be bound, with the reason in the log and on stderr, and 0 after an orderly
// stop.
int RunRelayServe(const ServeArguments& args, std::shared_ptr<const TokenTable> tokens, const std::string& web_root) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this comes before the hub and
  // server start theirs. A stop signal then stays pending for sigwait below instead of ending the
  // process by its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  hostkit::Host host;  // for its log only: no plug-in is loaded
  AttachLogOutput(host);
  // Holds `host` by reference; `host` is declared before the hub and the server, so it outlives
  // both.
  auto log = [&host](int level, const std::string& line) { host.log().Record(level, line); };
  SseStreams streams(host, static_cast<std::size_t>(args.max_streams));
  RelaySettings relay;
  relay.url = args.relay_url;
  RelayHub hub(relay, log);
  std::string error;
  if (!hub.Start(&error)) {
    host.log().Record(3, "[arbi-host] " + error);
    std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
    return 1;
  }
  RelayApiSettings settings;
  settings.tokens = std::move(tokens);
  settings.web_root = web_root;
  HttpRouter router;
  InstallRelayApi(router, host, hub, streams, settings);
  HttpServer server(router, HttpServerSettings{}, log);
  if (!server.Listen(args.host, args.port, &error)) {
    host.log().Record(3, "[arbi-host] " + error);
    std::fprintf(stderr, "arbi-host serve: %s\n", error.c_str());
    return 1;
  }
  server.Start();
  const std::string url = "http://" + (args.host.find(':') != std::string::npos ? "[" + args.host + "]" : args.host) +
                          ":" + std::to_string(server.port()) + "/";
  host.log().Record(1, "[arbi-host] relaying results from " + args.relay_url + " on " + url);
  std::printf("arbi-host serve: listening on %s (relay of %s)\n", url.c_str(), args.relay_url.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  host.log().Record(1, std::string("[arbi-host] ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                           ": closing the streams");
  // The router's handlers were installed with the hub and the streams, so the server stops before
  // the hub does.
  streams.CloseAll();
  server.Stop(std::chrono::milliseconds(1500));
  hub.Stop();
  host.log().Record(1, "[arbi-host] relay stopped; bye");
  return 0;
}

}  // namespace arbihost
