#include "platform/host/http_api.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/host/gbk_text.h"
#include "platform/host/reply_json.h"
#include "platform/host/request_schema.h"

namespace arbihost {

namespace {

using nlohmann::json;

std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void AnswerJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(Dump(body) + "\n", "application/json");
}

void AnswerError(httplib::Response& res, int status, const std::string& message) {
  AnswerJson(res, status, json{{"error", message}});
}

// The function number of a route's first group; 0 when it is not one.
int FunctionNumber(const httplib::Request& req) {
  if (req.matches.size() < 2) return 0;
  const std::string text = req.matches[1];
  if (text.empty() || text.size() > 9) return 0;
  return std::atoi(text.c_str());
}

std::string BearerToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (header.size() < 7) return {};
  std::string scheme = header.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  const std::size_t start = header.find_first_not_of(' ', 7);
  return start == std::string::npos ? std::string() : header.substr(start);
}

// The holder of the request's token (Authorization: Bearer, or ?access_token= on a stream); null when
// no tokens are asked for or none matches.
const TokenHolder* HolderOf(const std::shared_ptr<const TokenTable>& tokens, const httplib::Request& req) {
  if (tokens == nullptr || tokens->empty()) return nullptr;
  std::string given = BearerToken(req);
  if (given.empty() && req.path.rfind("/api/subscribe/", 0) == 0) given = req.get_param_value(kAccessTokenParam);
  return tokens->Find(given);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool IsSubscriptionFunction(int function_no) {
  return function_no == 2802 || function_no == 2803 || function_no == 2804 || function_no == 9701;
}

struct HttpApi::Handlers {
  static void Functions(HttpApi& api, httplib::Response& res) {
    json list = json::array();
    for (const hostkit::PluginFunction& f : api.session_.functions()) {
      list.push_back({{"function_no", f.function_no},
                      {"name", hostkit::GbkToUtf8(f.name)},
                      {"subscription", IsSubscriptionFunction(f.function_no)}});
    }
    AnswerJson(res, 200, json{{"functions", list}});
  }

  static void Subscribe(HttpApi& api, const httplib::Request& req, httplib::Response& res) {
    const int function_no = FunctionNumber(req);
    if (api.session_.Find(function_no) == nullptr) {
      return AnswerError(res, 404, "function " + std::string(req.matches[1]) + " is not registered by the plug-in");
    }
    if (!IsSubscriptionFunction(function_no)) {
      return AnswerError(res, 400,
                         "function " + std::to_string(function_no) + " answers once: POST /api/call/" +
                             std::to_string(function_no));
    }
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    if (!FieldsFromParams(req.params, api.settings_.limits, &fields, &error)) return AnswerError(res, 400, error);
    // A request the plug-in would refuse at every push is refused now, with the reason.
    if (const std::string why = CheckRequest(function_no, fields); !why.empty()) {
      return AnswerError(res, 400, hostkit::GbkToUtf8(why));
    }
    const TokenHolder* holder = HolderOf(api.settings_.tokens, req);
    if (holder != nullptr) {
      if (const std::string why = OperatorRefusal(*holder, function_no, fields); !why.empty()) {
        api.session_.host().log().Record(2, "[arbi-host] refused " + std::to_string(function_no) + " for " +
                                                req.remote_addr + ": " + why);
        return AnswerError(res, 403, why);
      }
    }

    SseStreams::Entry entry;
    if (!api.streams_.Open(&entry)) return AnswerError(res, 503, "too many open subscriptions");
    hostkit::Host& host = api.session_.host();
    auto request = host.NewRequest(fields);
    auto answer = host.NewPacker();
    const int rc = api.session_.Call(function_no, entry.context, request->UnPack(), answer.get());
    answer->EndPack();
    UnpackerInterface* answered = answer->UnPack();
    const char* id = answered == nullptr ? nullptr : answered->GetStr("subscriber_id");
    if (rc != 0 || id == nullptr || id[0] == '\0') {
      entry.stream->Close();
      return AnswerJson(res, 503, json{{"error", "the subscription was refused"}, {"reply", hostkit::ReplyToJson(answered)}});
    }
    const std::string opened = FormatSseEvent(
        "subscribed", Dump(json{{"function_no", function_no}, {"subscriber_id", hostkit::GbkToUtf8(id)}}));
    host.log().Record(1, "[arbi-host] subscription " + std::string(id) + " to " + std::to_string(function_no) +
                             " for " + req.remote_addr + (holder != nullptr ? " (token " + holder->name + ")" : ""));
    std::shared_ptr<SseStream> stream = entry.stream;
    const auto keepalive = std::chrono::milliseconds(api.settings_.keepalive_ms);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, opened, keepalive](std::size_t offset, httplib::DataSink& sink) {
          std::string event;
          if (offset == 0) {
            event = opened;
          } else {
            switch (stream->Next(keepalive, &event)) {
              case SseStream::Wait::kEvent: break;
              case SseStream::Wait::kIdle: event = ": keepalive\n\n"; break;
              case SseStream::Wait::kClosed: sink.done(); return true;
            }
          }
          if (sink.write(event.data(), event.size())) return true;
          stream->Close();  // the client is gone: the next push ends the subscription
          return false;
        },
        [stream, &host, id = std::string(id)](bool) {
          stream->Close();
          host.log().Record(1, "[arbi-host] subscription " + id + " closed by its stream");
        });
  }

  static void Call(HttpApi& api, const httplib::Request& req, httplib::Response& res) {
    const int function_no = FunctionNumber(req);
    if (api.session_.Find(function_no) == nullptr) {
      return AnswerError(res, 404, "function " + std::string(req.matches[1]) + " is not registered by the plug-in");
    }
    if (IsSubscriptionFunction(function_no)) {
      return AnswerError(res, 400,
                         "function " + std::to_string(function_no) + " is a subscription: GET /api/subscribe/" +
                             std::to_string(function_no));
    }
    std::vector<arbi::pack::RequestField> fields;
    std::string error;
    if (!FieldsFromJson(req.body, api.settings_.limits, &fields, &error)) return AnswerError(res, 400, error);
    if (const std::string why = CheckRequest(function_no, fields); !why.empty()) {
      return AnswerError(res, 400, hostkit::GbkToUtf8(why));
    }
    const TokenHolder* holder = HolderOf(api.settings_.tokens, req);
    if (holder != nullptr) {
      if (const std::string why = OperatorRefusal(*holder, function_no, fields); !why.empty()) {
        api.session_.host().log().Record(2, "[arbi-host] refused " + std::to_string(function_no) + " for " +
                                                req.remote_addr + ": " + why);
        return AnswerError(res, 403, why);
      }
      api.session_.host().log().Record(1, "[arbi-host] call " + std::to_string(function_no) + " for " +
                                              req.remote_addr + " (token " + holder->name + ")");
    }
    hostkit::Host& host = api.session_.host();
    auto context = host.NewCallContext();
    auto request = host.NewRequest(fields);
    auto answer = host.NewPacker();
    const int rc = api.session_.Call(function_no, context.get(), request->UnPack(), answer.get());
    answer->EndPack();
    const json reply = hostkit::ReplyToJson(answer->UnPack());
    if (rc != 0) {
      return AnswerJson(res, 502, json{{"error", "function " + std::to_string(function_no) + " answered " +
                                                     std::to_string(rc)},
                                       {"reply", reply}});
    }
    AnswerJson(res, 200, reply);
  }
};

HttpApi::HttpApi(hostkit::PluginSession& session, SseStreams& streams, HttpApiSettings settings)
    : session_(session), streams_(streams), settings_(std::move(settings)) {}

void HttpApi::Install(httplib::Server& server) {
  // A body a little over the field limit still reaches the handler, which says what is wrong.
  server.set_payload_max_length(settings_.limits.max_total + 4096);

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (settings_.tokens == nullptr || settings_.tokens->empty() || req.path.rfind("/api/", 0) != 0) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (HolderOf(settings_.tokens, req) != nullptr) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    AnswerError(res, 401, "a valid token is needed (Authorization: Bearer TOKEN)");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto ops = [this](const httplib::Request& req, httplib::Response& res) {
    OpsSources sources{&session_, &streams_, settings_.probe, settings_.quotes, settings_.metrics, settings_.stale_ms};
    std::unique_ptr<RouteAnswer> answer = AnswerOpsRoute(sources, req.method, req.path);
    if (answer == nullptr) return AnswerError(res, 404, "not found");
    res.status = answer->status;
    res.set_content(answer->body, answer->content_type);
  };
  server.Get("/healthz", ops);
  server.Get("/metrics", ops);
  server.Get("/api/functions", [this](const httplib::Request&, httplib::Response& res) { Handlers::Functions(*this, res); });
  server.Get(R"(/api/subscribe/(\d+))",
             [this](const httplib::Request& req, httplib::Response& res) { Handlers::Subscribe(*this, req, res); });
  server.Post(R"(/api/call/(\d+))",
              [this](const httplib::Request& req, httplib::Response& res) { Handlers::Call(*this, req, res); });
  auto page = [this](const httplib::Request&, httplib::Response& res) {
    const std::string html = settings_.web_root.empty() ? "" : ReadFile(settings_.web_root + "/index.html");
    if (html.empty()) return AnswerError(res, 404, "no dashboard page (see --web-root)");
    res.set_content(html, "text/html; charset=utf-8");
  };
  server.Get("/", page);
  server.Get("/index.html", page);

  // Requests httplib refuses itself (too long, unknown path) get a JSON error too; a request too
  // large to read whole is a bad request like any other over the limits.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 || res.status == 414 || res.status == 431) {
      AnswerError(res, 400, "the request is larger than the API accepts");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!res.body.empty() || res.is_chunked_content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    AnswerError(res, res.status, res.status == 404 ? "not found" : "request refused");
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "internal error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    AnswerError(res, 500, what);
  });
}

}  // namespace arbihost
