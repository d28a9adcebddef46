// HTTP/1.1 on the wire for the API's transport: the request limits, the framing rules (what
// makes a request's length ambiguous), the decoding of its target and query, and the bytes of an
// answer (head and body in one piece, chunks of a stream). Pure functions, so that the fuzz
// target and the tests run exactly what the server runs.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/http_message.h"

namespace arbihost {

struct HttpLimits {
  std::size_t max_header_bytes = 32 * 1024;  // request line and every header line together
  std::size_t max_headers = 100;
  std::size_t max_target = 9 * 1024;       // the request target (path and query)
  std::size_t max_query = 8 * 1024;        // the query string alone
  std::size_t max_body = 64 * 1024 + 4096; // a little over the field limit, so that the fields say what is wrong
};

// The refusals of a request that cannot be read as one.
enum class HttpRefusal {
  kNone,
  kTooLarge,   // over a limit: 400 "the request is larger than the API accepts"
  kMalformed,  // bad syntax or ambiguous framing: 400 with the reason, then the connection closes
};

// Checks the headers of a request for framing that two readers could take differently: more than
// one Content-Length, one that is not a plain decimal number, Content-Length beside
// Transfer-Encoding, a Transfer-Encoding other than "chunked", too many headers, a NUL anywhere.
// kNone, or the refusal with `reason` set.
HttpRefusal CheckFraming(const std::vector<std::pair<std::string, std::string>>& headers, const HttpLimits& limits,
                         std::string* reason);

// Percent-decoding: "%41" is "A"; with `plus_is_space`, "+" is " ". False for a "%" not followed
// by two hex digits.
bool PercentDecode(std::string_view text, bool plus_is_space, std::string* out);

// "/path?query" into the decoded path and the query fields ("a=1&b=&c" gives a=1, b="", c="").
// kNone, or the refusal with `reason` set (a target that is not a path, over the limits, a bad
// escape, a NUL in the path).
HttpRefusal SplitTarget(std::string_view target, const HttpLimits& limits, std::string* path,
                        std::multimap<std::string, std::string>* query, std::string* reason);

// Parses one whole request from `bytes` as the server does (the same parser, limits and checks).
// kNone with `request` filled and `used` the bytes it took; `incomplete` true (and kNone) when
// more bytes are needed.
HttpRefusal ParseRequestBytes(std::string_view bytes, const HttpLimits& limits, HttpRequest* request,
                              std::size_t* used, bool* incomplete, std::string* reason);

// The head of an answer ("HTTP/1.1 200 OK\r\n...\r\n\r\n") with `content_length`, or one of the two
// open-ended bodies below. Header values with a line break are left out (they would split the head).
inline constexpr long long kChunkedBody = -1;     // Transfer-Encoding: chunked
inline constexpr long long kBodyUntilClose = -2;  // no length: the body ends with the connection (HTTP/1.0)
std::string ResponseHead(const HttpResponse& response, long long content_length, bool keep_alive);
// One chunk of a chunked body; the empty text gives the last chunk "0\r\n\r\n".
std::string Chunk(std::string_view text);

}  // namespace arbihost
