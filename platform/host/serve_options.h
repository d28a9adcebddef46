// The command line of `arbi-host serve`: the listen address, the token file, the web root and the
// stream limit, and which addresses may be served without a token.
#pragma once

#include <string>
#include <vector>

namespace arbihost {

struct ServeArguments {
  std::string host = "127.0.0.1";  // without the brackets of an IPv6 address
  int port = 8080;                 // 0: any free port
  std::string token_file;
  std::string web_root;
  int max_streams = 1024;  // open SSE streams at once; one more is answered 503
  std::string publish_url;  // --publish: results also to NATS
  std::string relay_url;    // --relay: serve results from NATS, no plug-in
  std::vector<std::string> shard;  // --shard: the underlyings scanned (empty: all)
  int stale_ms = 10000;     // /healthz: the quote feed is stale when its newest write is older
  int db_check_ms = 5000;   // the database probe's interval
};

// "HOST:PORT" or "[IPV6]:PORT" with a decimal port 0..65535 into `args`. False (and `args`
// unchanged) for anything else: no host, no port, a port out of range or not all digits.
bool ParseListen(const std::string& text, ServeArguments* args);

// --listen, --token-file, --web-root, --max-streams (1..100000), --stale-ms (100..86400000) and
// --db-check-ms (100..3600000), each as "--name value" or "--name=value"; argv[0] is the command word.
// False with `error` set for any other argument, a missing value, a bad address or a number out of range.
bool ParseServeArguments(int argc, char** argv, ServeArguments* args, std::string* error);

// True for the addresses served without a token: localhost, ::1 and the IPv4 literals 127.x.y.z.
bool IsLoopbackHost(const std::string& host);

}  // namespace arbihost
