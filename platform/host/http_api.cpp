/*
 * Turns HTTP requests into plug-in calls and plug-in answers into HTTP responses. Install puts a
 * token filter and the routes on the router; a call or subscription then has its path number, its
 * fields and the token's operators checked before the plug-in sees it. A direct call is answered
 * once as JSON, while a subscription gets a stream whose context the plug-in keeps pushing to
 * until the stream closes. Health, metrics, board and dashboard files are passed on to their own
 * components.
 */
#include "platform/host/http_api.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/host/gbk_text.h"
#include "platform/host/reply_json.h"
#include "platform/host/request_key.h"
#include "platform/host/shard_filter.h"
#include "platform/host/request_schema.h"
#include "platform/host/web_files.h"
#include "platform/quotelink/quote_table.h"
#include "platform/vantix/board_csv.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

using nlohmann::json;

// Invalid UTF-8 in a string is replaced by U+FFFD; the library's default handler would throw here
// instead. The indent of -1 keeps the text on one line.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The function number a prefix route matched; 0 when the rest is not one (1 to 9 digits).
int FunctionNumber(const HttpRequest& request) {
  // Nine digits are at most 999999999, which fits an int32_t. "5016" gives 5016; "+5016", "50a"
  // and ten digits give 0, and so does "000", so callers can treat 0 as not found.
  const std::string& text = request.path_rest;
  int32_t number = 0;
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
      !port::ParseWholeInt(text, &number)) {
    return 0;
  }
  return number;
}

std::string BearerToken(const HttpRequest& request) {
  const std::string header = request.Header("Authorization");
  // The scheme and its space are seven characters, compared without regard to case. "BEARER  abc"
  // gives "abc", since extra spaces are skipped; a header with nothing after the scheme gives an
  // empty token.
  if (header.size() < 7) return {};
  std::string scheme = header.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  const std::size_t start = header.find_first_not_of(' ', 7);
  return start == std::string::npos ? std::string() : header.substr(start);
}

// The holder of the request's token (Authorization: Bearer, or ?access_token= on a stream); null when
// no tokens are asked for or none matches.
const TokenHolder* HolderOf(const std::shared_ptr<const TokenTable>& tokens, const HttpRequest& request) {
  if (tokens == nullptr || tokens->empty()) return nullptr;
  std::string given = BearerToken(request);
  // A browser's EventSource cannot set headers, so the subscribe path may carry the token in its
  // query. The header wins when both are given, and on other paths the parameter is ignored.
  if (given.empty() && request.path.rfind("/api/subscribe/", 0) == 0) given = request.Query(kAccessTokenParam);
  return tokens->Find(given);
}

}  // namespace

std::optional<HttpResponse> RefuseRequest(hostkit::Host& host, const std::shared_ptr<const TokenTable>& tokens,
                                          const HttpRequest& req, int function_no,
                                          const std::vector<arbi::pack::RequestField>& fields,
                                          const TokenHolder** holder) {
  // The fields are checked before the token's rights, so a malformed request gets 400 whoever sent
  // it. On this path `holder` is not written, which is why the callers start it at null.
  if (const std::string why = CheckRequest(function_no, fields); !why.empty()) {
    return ErrorAnswer(400, hostkit::GbkToUtf8(why));
  }
  *holder = HolderOf(tokens, req);
  // Behind TokenFilter with the same table, a null holder means that no tokens are configured, so
  // there are no operators to check.
  if (*holder == nullptr) return std::nullopt;
  if (const std::string why = OperatorRefusal(**holder, function_no, fields); !why.empty()) {
    host.log().Record(2, "[arbi-host] refused " + std::to_string(function_no) + " for " + req.remote_address + ": " +
                             why);
    return ErrorAnswer(403, why);
  }
  return std::nullopt;
}

namespace {

HttpResponse FromWebAnswer(WebAnswer answer) {
  HttpResponse response;
  response.status = answer.status;
  response.content_type = std::move(answer.content_type);
  response.body = std::move(answer.body);
  return response;
}

HttpResponse NotRegistered(const HttpRequest& request) {
  return ErrorAnswer(404, "function " + request.path_rest + " is not registered by the plug-in");
}

}  // namespace

// Nested in HttpApi, so these static functions can use its private session, streams and settings
// while the header needs no more than the declaration.
struct HttpApi::Handlers {
  static HttpResponse Functions(HttpApi& api) {
    // Starts as an array, so a plug-in without functions gives [] and not null.
    json list = json::array();
    for (const hostkit::PluginFunction& f : api.session_.functions()) {
      list.push_back({{"function_no", f.function_no},
                      {"name", hostkit::GbkToUtf8(f.name)},
                      {"subscription", f.subscription}});
    }
    return JsonAnswer(200, json{{"functions", list}});
  }

  // Opens a stream, then calls the plug-in once with the stream's context; later pushes travel
  // through that context. The stream has to exist before the call, because the plug-in may push as
  // soon as it holds the context. A refusal before the stream is opened leaves nothing to undo.
  static HttpResponse Subscribe(HttpApi& api, const HttpRequest& req) {
    const int function_no = FunctionNumber(req);
    if (function_no == 0) return ErrorAnswer(404, "not found");
    if (api.session_.Find(function_no) == nullptr) return NotRegistered(req);
    if (!api.session_.IsSubscription(function_no)) {
      return ErrorAnswer(400, "function " + std::to_string(function_no) + " answers once: POST /api/call/" +
                                  std::to_string(function_no));
    }
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    if (!FieldsFromParams(req.query, api.settings_.limits, &fields, &error)) return ErrorAnswer(400, error);
    // A request the plug-in would refuse at every push is refused now, with the reason.
    const TokenHolder* holder = nullptr;
    if (auto refused = RefuseRequest(api.session_.host(), api.settings_.tokens, req, function_no, fields, &holder)) {
      return *refused;
    }

    // The hash names the request as its client sent it: every shard publishes it under one subject.
    const std::string hash = RequestHash(function_no, fields);
    // Must come after the checks and the hash, which are about the client's own fields, and before
    // the share key and the request, which have to carry this host's part of the underlyings.
    ApplyShard(function_no, api.settings_.shard, &fields);
    SseStreams::Entry entry;
    std::function<void(const std::string&)> also;
    PushTap* tap = api.settings_.tap;
    // The tap's callback is handed to Open before the context exists, so both hold this shared
    // cell, filled right after Open. The plug-in gets the context later still, so its pushes find
    // the cell set.
    auto owner = std::make_shared<const void*>(nullptr);  // the context, once it exists
    if (tap != nullptr) {
      also = [tap, function_no, hash, owner](const std::string& json) { tap->Push(function_no, hash, *owner, json); };
    }
    // Streams of the same request share the text of each push they all get.
    const std::string share_key = CanonicalRequest(function_no, fields);
    if (!api.streams_.Open(&entry, std::move(also), share_key)) {
      return ErrorAnswer(503, "too many open subscriptions");
    }
    *owner = entry.context;
    hostkit::Host& host = api.session_.host();
    auto request = host.NewRequest(fields);
    auto answer = host.NewPacker();
    const int rc = api.session_.Call(function_no, entry.context, request->UnPack(), answer.get());
    answer->EndPack();
    UnpackerInterface* answered = answer->UnPack();
    const char* id = answered == nullptr ? nullptr : answered->GetStr("subscriber_id");
    // Three answers count as a refusal: a non-zero return code, no subscriber_id to read, and an
    // empty one.
    if (rc != 0 || id == nullptr || id[0] == '\0') {
      // This stream will not be handed to a response, so it is closed here.
      entry.stream->Close();
      return JsonAnswer(503, json{{"error", "the subscription was refused"}, {"reply", hostkit::ReplyToJson(answered)}});
    }
    // Pushes can arrive during the call above, before the id is known here; the `first` flag is
    // there for this event's place ahead of them.
    entry.stream->Publish(
        FormatSseEvent("subscribed", Dump(json{{"function_no", function_no}, {"subscriber_id", hostkit::GbkToUtf8(id)}})),
        /*first=*/true);
    host.log().Record(1, "[arbi-host] subscription " + std::string(id) + " to " + std::to_string(function_no) +
                             " for " + req.remote_address + (holder != nullptr ? " (token " + holder->name + ")" : ""));
    HttpResponse response;
    response.content_type = "text/event-stream";
    // X-Accel-Buffering: no tells an nginx proxy to pass events on at once; buffered, they would
    // reach the client late and in bursts.
    response.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
    response.stream = entry.stream;
    // Runs after this function has returned, so it holds its own copies of the stream, id, hash
    // and owner. The host is held by reference and must outlive the open streams.
    response.on_end = [stream = entry.stream, &host, id = std::string(id), tap, hash, owner] {
      stream->Close();  // the next push ends the subscription
      // Names the same hash and owner that the pushes of this subscription carried.
      if (tap != nullptr) tap->Release(hash, *owner);
      host.log().Record(1, "[arbi-host] subscription " + id + " closed by its stream");
    };
    return response;
  }

  // Answers once, with a context and packs that live for this request alone. A non-zero return
  // code becomes 502 and an error reply 503, both with the reply attached; anything else is 200
  // with the reply as the body.
  static HttpResponse Call(HttpApi& api, const HttpRequest& req) {
    const int function_no = FunctionNumber(req);
    if (function_no == 0) return ErrorAnswer(404, "not found");
    if (api.session_.Find(function_no) == nullptr) return NotRegistered(req);
    if (api.session_.IsSubscription(function_no)) {
      return ErrorAnswer(400, "function " + std::to_string(function_no) + " is a subscription: GET /api/subscribe/" +
                                  std::to_string(function_no));
    }
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    if (!FieldsFromJson(req.body, api.settings_.limits, &fields, &error)) return ErrorAnswer(400, error);
    hostkit::Host& host = api.session_.host();
    const TokenHolder* holder = nullptr;
    if (auto refused = RefuseRequest(host, api.settings_.tokens, req, function_no, fields, &holder)) return *refused;
    if (holder != nullptr) {
      host.log().Record(1, "[arbi-host] call " + std::to_string(function_no) + " for " + req.remote_address +
                               " (token " + holder->name + ")");
    }
    auto context = host.NewCallContext();
    auto request = host.NewRequest(fields);
    auto answer = host.NewPacker();
    const int rc = api.session_.Call(function_no, context.get(), request->UnPack(), answer.get());
    // The pack has to be finished before UnPack can read it back.
    answer->EndPack();
    const json reply = hostkit::ReplyToJson(answer->UnPack());
    if (rc != 0) {
      return JsonAnswer(502, json{{"error", "function " + std::to_string(function_no) + " answered " + std::to_string(rc)},
                                  {"reply", reply}});
    }
    // An error reply (a database that could not answer, for one) is not a success.
    if (hostkit::IsErrorReply(reply)) {
      // Reads the first row unchecked, so IsErrorReply may be true only for a reply that has one:
      // operator[] on a const json does not create what is absent.
      const json& row = reply["rows"][0];
      std::string text = "function " + std::to_string(function_no) + " answered an error";
      // The later column wins: with both present as strings, error_msg is shown. With neither, the
      // general text above stays.
      for (const char* column : {"error_info", "error_msg"}) {
        if (row.contains(column) && row[column].is_string()) text = row[column].get<std::string>();
      }
      return JsonAnswer(503, json{{"error", text}, {"reply", reply}});
    }
    return JsonAnswer(200, reply);
  }
};

HttpApi::HttpApi(hostkit::PluginSession& session, SseStreams& streams, HttpApiSettings settings)
    : session_(session),
      streams_(streams),
      settings_(std::move(settings)),
      board_(session.host(), vantix::DefaultBoardPath(), quotelink::DefaultTablePath()) {}

// Returning nothing lets a request go on to its route. The filter shares ownership of the table,
// so the table lives as long as the filter does.
HttpRouter::Filter TokenFilter(std::shared_ptr<const TokenTable> tokens) {
  return [tokens = std::move(tokens)](const HttpRequest& req) -> std::optional<HttpResponse> {
    // Paths outside /api/, such as /healthz, /metrics and the dashboard files, need no token.
    if (tokens == nullptr || tokens->empty() || req.path.rfind("/api/", 0) != 0) return std::nullopt;
    if (HolderOf(tokens, req) != nullptr) return std::nullopt;
    HttpResponse refused = ErrorAnswer(401, "a valid token is needed (Authorization: Bearer TOKEN)");
    // HTTP requires a 401 to name the scheme it wants in this header.
    refused.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  };
}

// The routes capture `this`, so the API object must outlive the router's use of them; its deleted
// copy operations keep it at one address.
void HttpApi::Install(HttpRouter& router) {
  router.AddFilter(TokenFilter(settings_.tokens));

  auto ops = [this](const HttpRequest& req) {
    // Gathered anew for each request from pointers that may be null; the request path decides
    // which ops answer is built.
    OpsSources sources{&session_, &streams_, settings_.probe, settings_.quotes, settings_.metrics, settings_.stale_ms};
    std::unique_ptr<RouteAnswer> answer = AnswerOpsRoute(sources, "GET", req.path);
    if (answer == nullptr) return ErrorAnswer(404, "not found");
    HttpResponse response;
    response.status = answer->status;
    response.content_type = std::move(answer->content_type);
    response.body = std::move(answer->body);
    if (req.path == "/healthz" && settings_.nats_health) {
      // serve --publish: the NATS side too; without NATS no edge gets this host's results.
      try {
        json health = json::parse(response.body);
        health["nats"] = settings_.nats_health();
        // A missing state reads as "" and so counts as not connected. When NATS is connected the
        // status is left alone, so a 503 from the ops answer stays 503.
        if (health["nats"].value("state", "") != "connected") {
          health["status"] = "degraded";
          response.status = 503;
        }
        response.body = health.dump() + "\n";
      } catch (const std::exception&) {
        // the ops answer stands as it is
      }
    }
    return response;
  };
  router.Add("GET", "/healthz", ops);
  router.Add("GET", "/metrics", ops);
  router.Add("GET", "/api/functions", [this](const HttpRequest&) { return Handlers::Functions(*this); });
  router.AddPrefix("GET", "/api/subscribe/", [this](const HttpRequest& req) { return Handlers::Subscribe(*this, req); });
  router.AddPrefix("POST", "/api/call/", [this](const HttpRequest& req) { return Handlers::Call(*this, req); });
  router.Add("GET", "/api/board", [this](const HttpRequest& req) { return FromWebAnswer(board_.Answer(req.query)); });
  // Everything else outside /api/ is a file of the dashboard folder (the path is decoded).
  auto files = [this](const HttpRequest& req) {
    // Without this an unknown /api/ path would be looked up as a dashboard file.
    if (req.path.rfind("/api/", 0) == 0) return ErrorAnswer(404, "not found");
    return FromWebAnswer(WebFileAnswer(settings_.web_root, req.path));
  };
  router.Add("GET", "/", files);
  router.AddPrefix("GET", "/", files);
}

}  // namespace arbihost
