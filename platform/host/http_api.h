// The HTTP API of `arbi-host serve`: subscriptions as server-sent-events streams, direct calls
// answered as Reply JSON, the function list, a health check and the dashboard page, as routes of
// an HttpRouter (the transport is HttpServer's business).
#pragma once

#include <memory>
#include <vector>
#include <optional>
#include <functional>
#include <string>

#include "platform/host/board_api.h"
#include "platform/host/http_fields.h"
#include "platform/host/http_router.h"
#include "platform/host/ops_routes.h"
#include "platform/host/plugin_session.h"
#include "platform/host/push_tap.h"
#include "platform/host/sse_publisher.h"
#include "platform/host/token_table.h"

namespace arbihost {

struct HttpApiSettings {
  // Null or empty: no token asked for. Else every /api/ request needs one of them, and a holder reads
  // only its operators.
  std::shared_ptr<const TokenTable> tokens;
  std::string web_root;  // the dashboard folder (index.html and its files); empty: no dashboard
  FieldLimits limits;
  // /healthz and /metrics (the session and the streams are the API's own; the rest may stay null).
  DatabaseProbe* probe = nullptr;
  QuoteTableAge* quotes = nullptr;
  ServeMetrics* metrics = nullptr;
  int64_t stale_ms = 10000;
  // serve --shard: the underlyings this host scans, beneath each 9701 request's code_filter.
  std::vector<std::string> shard;
  // serve --publish: where every push also goes (null: nowhere), and its part of /healthz (a host
  // that cannot reach NATS is degraded).
  PushTap* tap = nullptr;
  std::function<nlohmann::json()> nats_health;
};

// The filter that asks every /api/ request for a token of `tokens` (a Bearer header, or
// ?access_token= on the SSE endpoint): 401 without one. Lets everything through when `tokens` is
// null or empty.
HttpRouter::Filter TokenFilter(std::shared_ptr<const TokenTable> tokens);

// 400 for fields the function cannot take, 403 for an operator the request's token may not read
// (logged to `host`); nothing when the request may go on. `holder` receives the token's holder (null
// without tokens).
std::optional<HttpResponse> RefuseRequest(hostkit::Host& host, const std::shared_ptr<const TokenTable>& tokens,
                                          const HttpRequest& req, int function_no,
                                          const std::vector<arbi::pack::RequestField>& fields,
                                          const TokenHolder** holder);

class HttpApi {
 public:
  // `session` is started; `streams` outlives the session's stop.
  HttpApi(hostkit::PluginSession& session, SseStreams& streams, HttpApiSettings settings);
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // The token filter and the API's routes on `router` (before the server starts).
  void Install(HttpRouter& router);

 private:
  struct Handlers;

  hostkit::PluginSession& session_;
  SseStreams& streams_;
  const HttpApiSettings settings_;
  BoardEndpoint board_;
};

}  // namespace arbihost
