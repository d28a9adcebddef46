// The HTTP/1.1 transport of `arbi-host serve`, on Boost.Beast and Asio: a few I/O threads read and
// write every connection without blocking (a slow peer costs a socket, never a thread), and a small
// pool of workers runs the route table's handlers. Keep-alive and pipelined requests are answered
// in order; streams (server-sent events) are written as their source wakes the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/http_router.h"
#include "platform/host/http_wire.h"

namespace arbihost {

struct HttpServerSettings {
  HttpLimits limits;
  std::chrono::milliseconds idle_timeout{30000};    // waiting for the next request on a kept-alive connection
  std::chrono::milliseconds header_timeout{10000};  // the whole head, from its first byte
  std::chrono::milliseconds body_timeout{30000};    // the whole body, from the end of the head
  std::chrono::milliseconds write_timeout{30000};   // one answer or stream piece to a peer that reads nothing
  std::chrono::milliseconds stream_keepalive{10000};  // a comment line on a quiet stream tells a gone peer
  int io_threads = 2;
  int worker_threads = 8;
};

class HttpServer {
 public:
  // level 0 debug .. 3 error, as the host log counts.
  using LogFn = std::function<void(int level, const std::string& line)>;

  // `router` outlives the server and is complete before Start.
  HttpServer(const HttpRouter& router, HttpServerSettings settings, LogFn log);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops (without grace) when still running.
  ~HttpServer();

  // Binds `host`:`port` (0: any free port) and listens. The port is never shared with another
  // socket (no SO_REUSEPORT): false with `error` saying why when another process holds it.
  bool Listen(const std::string& host, int port, std::string* error);
  int port() const { return port_; }

  // Starts the I/O threads and the workers.
  void Start();

  // Stops accepting; connections between requests close at once, answers being written and
  // streams already ended get up to `grace` to finish, then every socket is closed and the I/O
  // threads end. True when the workers also finished within `grace` (a handler still inside the
  // plug-in is left running: false).
  bool Stop(std::chrono::milliseconds grace);

  std::size_t connection_count() const;

 private:
  class Impl;
  class Connection;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace arbihost
