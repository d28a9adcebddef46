// The HTTP API of an edge (arbi-host serve --relay URL): the same subscriptions and calls as a host
// serves, answered from NATS (relay_hub.h) without a plug-in; /healthz tells whether results still come.
#pragma once

#include <memory>
#include <string>

#include "platform/host/http_fields.h"
#include "platform/host/http_router.h"
#include "platform/host/relay_hub.h"
#include "platform/host/host.h"
#include "platform/host/sse_publisher.h"
#include "platform/host/token_table.h"

namespace arbihost {

struct RelayApiSettings {
  std::shared_ptr<const TokenTable> tokens;  // null or empty: no token asked for
  std::string web_root;
  FieldLimits limits;
  int call_timeout_ms = 10000;
};

// The routes of the edge on `router`; `host` (its log), `hub` and `streams` outlive the server. Tokens,
// operator rights and the request-field checks are the scanning host's own.
void InstallRelayApi(HttpRouter& router, hostkit::Host& host, RelayHub& hub, SseStreams& streams,
                     const RelayApiSettings& settings);

// arbi-host serve --relay: the edge until SIGINT or SIGTERM. The exit code.
struct ServeArguments;
int RunRelayServe(const ServeArguments& args, std::shared_ptr<const TokenTable> tokens, const std::string& web_root);

// The leading integer of a show_amount text as the plug-in reads it ("5x" is 5, "x" is 0).
long long ShowAmountOf(const std::vector<arbi::pack::RequestField>& fields);

}  // namespace arbihost
