// The route table of the HTTP API: handlers by method and path (exact, or a prefix whose rest the
// handler reads), filters that run before any route (the token check), and the JSON answers that
// every route shares. Knows nothing of the transport.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/http_message.h"

namespace arbihost {

// A JSON answer: the compact dump of `body` and a line break, "application/json".
HttpResponse JsonAnswer(int status, const nlohmann::json& body);
// {"error": message}.
HttpResponse ErrorAnswer(int status, const std::string& message);

class HttpRouter {
 public:
  // Answers a response to end the request before routing, or nothing to let it through.
  using Filter = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  // `method` "GET" also answers HEAD (the transport leaves the body out).
  void Add(const std::string& method, const std::string& path, HttpHandler handler);
  // Every path that starts with `prefix` and goes on; the rest is in HttpRequest::path_rest. A
  // longer prefix wins over a shorter one; an exact route wins over both.
  void AddPrefix(const std::string& method, const std::string& prefix, HttpHandler handler);
  void AddFilter(Filter filter);

  // The filters, then the route: 404 {"error":"not found"} when none matches; a handler that
  // throws answers 500 with what it said. Any thread, once the table is complete.
  HttpResponse Dispatch(HttpRequest request) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    HttpHandler handler;
  };
  const Route* Find(const HttpRequest& request) const;

  std::vector<Route> routes_;
  std::vector<Filter> filters_;
};

}  // namespace arbihost
