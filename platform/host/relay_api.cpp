/*
 * Serves subscriptions and calls over HTTP on a host that runs none of the functions itself,
 * passing them through the RelayHub to the hosts that do. InstallRelayApi binds the routes.
 * Subscribe and Call read the function number from the path, ask the hub whether it is served and
 * of which kind, check the fields, then the request against the tokens, and only then use NATS. A
 * subscription leaves an SseStream with the hub, which fills it from later results, while a call
 * waits for a single reply.
 */
#include "platform/host/relay_api.h"

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/host/http_api.h"
#include "platform/host/request_key.h"
#include "platform/host/web_files.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

using nlohmann::json;

// An edge loads no plug-in: the functions it relays, and which of them are subscriptions, are what
// the scanning hosts tell (RelayHub::Functions). The refusal when that is not known or `function_no`
// is not among them; `subscription` then says which it is.
std::optional<HttpResponse> RefuseFunction(RelayHub& hub, int function_no, bool* subscription) {
  // With no table known yet this blocks the request for up to functions_wait, 2 seconds by
  // default. An unknown table is a 503, since a retry may succeed; a known table without the
  // function is a 404.
  const RelayedFunctions functions = hub.Functions();
  if (!functions.known) return ErrorAnswer(503, functions.error);
  const auto found = functions.subscription.find(function_no);
  if (found == functions.subscription.end()) {
    return ErrorAnswer(404, "function " + std::to_string(function_no) + " is not served by the scanning hosts");
  }
  *subscription = found->second;
  return std::nullopt;
}

// The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would throw
// on such text.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Gives 0 for anything that is not a plain decimal number, and the callers answer 404 to 0, so
// function 0 cannot be reached. Nine digits at most keep the value within int32_t: 999999999 fits,
// while ten digits might not. Signs and spaces are refused by the digit check before parsing, and
// "007" gives 7.
int FunctionNumber(const HttpRequest& request) {
  const std::string& text = request.path_rest;
  int32_t number = 0;
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      !port::ParseWholeInt(text, &number)) {
    return 0;
  }
  return number;
}

// Each refusal comes before the stream is opened where it can, so a bad request takes no place
// among the open subscriptions. From Open on, each way out has to see to it that the stream gets
// closed.
HttpResponse Subscribe(hostkit::Host& host, RelayHub& hub, SseStreams& streams, const RelayApiSettings& settings,
                       const HttpRequest& req) {
  const int function_no = FunctionNumber(req);
  if (function_no == 0) return ErrorAnswer(404, "not found");
  bool subscription = false;
  if (auto refused = RefuseFunction(hub, function_no, &subscription)) return *refused;
  if (!subscription) {
    return ErrorAnswer(400, "function " + std::to_string(function_no) + " is not a subscription: POST /api/call/" +
                                std::to_string(function_no));
  }
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  if (!FieldsFromParams(req.query, settings.limits, &fields, &error)) return ErrorAnswer(400, error);
  const TokenHolder* holder = nullptr;
  if (auto refused = RefuseRequest(host, settings.tokens, req, function_no, fields, &holder)) return *refused;
  std::vector<std::pair<std::string, std::string>> params;
  // These pairs are sent to the scanning hosts in the hub's ask, in the client's order and with
  // repeated names kept.
  for (const auto& [name, value] : req.query) {
    if (name != kAccessTokenParam) params.emplace_back(name, value);  // the token stays here
  }
  const std::string hash = RequestHash(function_no, fields);
  SseStreams::Entry entry;
  if (!streams.Open(&entry)) return ErrorAnswer(503, "too many open subscriptions");
  if (!hub.Attach(function_no, hash, params, ShowAmountOf(fields), entry.stream, &error)) {
    // This answer carries no on_end, so nothing else would close the stream just opened.
    entry.stream->Close();
    return ErrorAnswer(503, "the subscription was refused: " + error);
  }
  // Sent only once Attach has succeeded, as a refusal must still be able to go out as a plain 503.
  // By now Attach may have published the channel's newest push to this stream, hence the flag that
  // marks this event as the first.
  entry.stream->Publish(FormatSseEvent("subscribed", Dump(json{{"function_no", function_no},
                                                               {"subscriber_id", ResultSubject(function_no, hash)}})),
                        /*first=*/true);
  HttpResponse response;
  response.content_type = "text/event-stream";
  // X-Accel-Buffering tells an nginx proxy in front not to buffer the answer, which would hold
  // events back.
  response.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  response.stream = entry.stream;
  // A closed stream is what the hub looks for: Channel::Live drops it, and a channel left with
  // none is ended by the hub's loop.
  response.on_end = [stream = entry.stream] { stream->Close(); };
  return response;
}

// The parsed fields serve only the checks made here; the hosts get the request body exactly as it
// came.
HttpResponse Call(hostkit::Host& host, RelayHub& hub, const RelayApiSettings& settings, const HttpRequest& req) {
  const int function_no = FunctionNumber(req);
  if (function_no == 0) return ErrorAnswer(404, "not found");
  bool subscription = false;
  if (auto refused = RefuseFunction(hub, function_no, &subscription)) return *refused;
  if (subscription) {
    return ErrorAnswer(400, "function " + std::to_string(function_no) + " is a subscription: GET /api/subscribe/" +
                                std::to_string(function_no));
  }
  std::vector<arbi::pack::RequestField> fields;
  std::string error;
  if (!FieldsFromJson(req.body, settings.limits, &fields, &error)) return ErrorAnswer(400, error);
  const TokenHolder* holder = nullptr;
  if (auto refused = RefuseRequest(host, settings.tokens, req, function_no, fields, &holder)) return *refused;
  std::string answer;
  if (!hub.Call(function_no, req.body, settings.call_timeout_ms, &answer, &error)) {
    return ErrorAnswer(503, "no scanning host answered: " + error);
  }
  // The host's own status is passed on, so {"status":404,"body":{}} reaches the client as a 404.
  // Text that is not JSON, a missing key or a status that is not a number throws and becomes a
  // 502.
  try {
    const json reply = json::parse(answer);
    return JsonAnswer(reply.at("status").get<int>(), reply.at("body"));
  } catch (const std::exception&) {
    return ErrorAnswer(502, "a scanning host answered something that is not a reply");
  }
}

}  // namespace

// The first show_amount field decides, and later ones are ignored. Without the field the result is
// 0, the same as for a text with no leading number.
long long ShowAmountOf(const std::vector<arbi::pack::RequestField>& fields) {
  for (const auto& field : fields) {
    if (field.name == "show_amount") return port::LeadingInt64(field.value);
  }
  return 0;
}

void InstallRelayApi(HttpRouter& router, hostkit::Host& host, RelayHub& hub, SseStreams& streams,
                     const RelayApiSettings& settings) {
  router.AddFilter(TokenFilter(settings.tokens));
  // The HTTP status changes along with the body, so a probe that reads nothing but the status
  // still sees a stale feed.
  router.Add("GET", "/healthz", [&hub, &streams](const HttpRequest&) {
    bool stale = false;
    json relay = hub.Health(&stale);
    return JsonAnswer(stale ? 503 : 200, json{{"status", stale ? "degraded" : "ok"},
                                              {"relay", relay},
                                              {"streams", streams.open_count()}});
  });
  router.Add("GET", "/api/functions", [&hub](const HttpRequest&) {
    const RelayedFunctions functions = hub.Functions();
    if (!functions.known) return ErrorAnswer(503, functions.error);
    json list = json::array();
    for (const auto& [function_no, subscription] : functions.subscription) {
      list.push_back({{"function_no", function_no}, {"subscription", subscription}});
    }
    return JsonAnswer(200, json{{"functions", list}, {"relay", true}});
  });
  // The settings are copied into the handler, since the caller's object may be gone when a request
  // comes; the rest is held by reference.
  router.AddPrefix("GET", "/api/subscribe/", [&host, &hub, &streams, settings](const HttpRequest& req) {
    return Subscribe(host, hub, streams, settings, req);
  });
  router.AddPrefix("POST", "/api/call/", [&host, &hub, settings](const HttpRequest& req) {
    return Call(host, hub, settings, req);
  });
  router.Add("GET", "/api/board", [](const HttpRequest&) {
    return ErrorAnswer(404, "an edge serves no option board: ask a scanning host");
  });
  // The "/" prefix also covers API paths that no other route takes. They get a 404 here, so that a
  // mistyped API path is not looked up among the web files.
  auto files = [web_root = settings.web_root](const HttpRequest& req) {
    if (req.path.rfind("/api/", 0) == 0) return ErrorAnswer(404, "not found");
    const WebAnswer answer = WebFileAnswer(web_root, req.path);
    HttpResponse response;
    response.status = answer.status;
    response.content_type = answer.content_type;
    response.body = answer.body;
    return response;
  };
  router.Add("GET", "/", files);
  router.AddPrefix("GET", "/", files);
}

}  // namespace arbihost
