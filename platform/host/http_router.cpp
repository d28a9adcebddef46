/*
 * Picks the handler for a request and turns failures into JSON answers. Dispatch runs the filters
 * in the order they were added, asks Find for the route and calls its handler. Routes are matched
 * by a linear scan, and exceptions from filters or handlers end as a 500.
 */
#include "platform/host/http_router.h"

#include <exception>

namespace arbihost {

HttpResponse JsonAnswer(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  // Invalid UTF-8 in a string is replaced; the default handler would throw, even while Dispatch is
  // building its 500 answer.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return response;
}

HttpResponse ErrorAnswer(int status, const std::string& message) {
  return JsonAnswer(status, nlohmann::json{{"error", message}});
}

void HttpRouter::Add(const std::string& method, const std::string& path, HttpHandler handler) {
  routes_.push_back(Route{method, path, false, std::move(handler)});
}

void HttpRouter::AddPrefix(const std::string& method, const std::string& prefix, HttpHandler handler) {
  routes_.push_back(Route{method, prefix, true, std::move(handler)});
}

void HttpRouter::AddFilter(Filter filter) { filters_.push_back(std::move(filter)); }

const HttpRouter::Route* HttpRouter::Find(const HttpRequest& request) const {
  // HEAD is looked up as GET, so a route added under "HEAD" is never found.
  const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    if (route.method != method) continue;
    if (!route.prefix) {
      if (route.path == request.path) return &route;
      continue;
    }
    // The path must be longer than the prefix, so path_rest is never empty. Between equal prefixes
    // the one added first stays.
    if (request.path.size() > route.path.size() && request.path.compare(0, route.path.size(), route.path) == 0 &&
        (best == nullptr || route.path.size() > best->path.size())) {
      best = &route;
    }
  }
  return best;
}

HttpResponse HttpRouter::Dispatch(HttpRequest request) const {
  try {
    for (const Filter& filter : filters_) {
      if (std::optional<HttpResponse> refused = filter(request)) return std::move(*refused);
    }
    const Route* route = Find(request);
    if (route == nullptr) return ErrorAnswer(404, "not found");
    if (route->prefix) request.path_rest = request.path.substr(route->path.size());
    return route->handler(request);
  } catch (const std::exception& e) {
    return ErrorAnswer(500, e.what());
  } catch (...) {
    return ErrorAnswer(500, "internal error");
  }
}

}  // namespace arbihost
