/*
 * Turns request bytes into a checked HttpRequest and an HttpResponse into the bytes of its head
 * and chunks. Beast does the parsing; the code here sets its limits, then applies stricter rules
 * to the head before a body is accepted. ParseRequestBytes shows the order: configure the parser,
 * stop at the end of the head, check framing, split the target, and only then read the body.
 * Refusals come back as an HttpRefusal, with a sentence for the peer in `reason`. The functions
 * keep no state between calls.
 */
#include "platform/host/http_wire.h"

#include <strings.h>

#include <cstdio>

#include "platform/host/http_beast_parser.h"

namespace arbihost {

namespace {

namespace http = boost::beast::http;

// The lengths are compared first because a string_view need not end in NUL, and so that a mere
// prefix does not match.
bool SameName(std::string_view a, const char* b) {
  const std::size_t n = std::char_traits<char>::length(b);
  return a.size() == n && ::strncasecmp(a.data(), b, n) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decides whether the end of the body is beyond doubt. Faults within a single header are reported
// as they are met, before the counts are judged: `Content-Length: 2, 2` fails as not decimal, two
// separate headers as more than one.
HttpRefusal CheckFraming(const std::vector<std::pair<std::string, std::string>>& headers, const HttpLimits& limits,
                         std::string* reason) {
  if (headers.size() > limits.max_headers) {
    *reason = "the request has more than " + std::to_string(limits.max_headers) + " headers";
    return HttpRefusal::kTooLarge;
  }
  int content_lengths = 0;
  int transfer_encodings = 0;
  for (const auto& [name, value] : headers) {
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      *reason = "a header holds a NUL character";
      return HttpRefusal::kMalformed;
    }
    if (SameName(name, "Content-Length")) {
      ++content_lengths;
      const std::string_view digits = Trim(value);
      // At most 18 digits keep the value below 10^18, which fits a signed 64-bit integer.
      // Admitting digits alone also rules out signs, inner spaces and lists.
      if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        *reason = "Content-Length is not a decimal number";
        return HttpRefusal::kMalformed;
      }
    } else if (SameName(name, "Transfer-Encoding")) {
      ++transfer_encodings;
      // The whole value must be `chunked`, so a list such as `gzip, chunked` is refused too.
      if (!SameName(Trim(value), "chunked")) {
        *reason = "only the chunked Transfer-Encoding is accepted";
        return HttpRefusal::kMalformed;
      }
    }
  }
  if (content_lengths > 1) {
    *reason = "the request has more than one Content-Length";
    return HttpRefusal::kMalformed;
  }
  if (transfer_encodings > 1) {
    *reason = "the request has more than one Transfer-Encoding";
    return HttpRefusal::kMalformed;
  }
  // With both present, two readers of the same bytes could end the body at different places and
  // disagree on where the next request starts.
  if (content_lengths > 0 && transfer_encodings > 0) {
    *reason = "the request has both Content-Length and Transfer-Encoding";
    return HttpRefusal::kMalformed;
  }
  return HttpRefusal::kNone;
}

// Decodes once, from left to right. On false, `out` holds what was decoded so far and must not be
// used.
bool PercentDecode(std::string_view text, bool plus_is_space, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: `%4` has size 2, and 0 + 2 >= 2 refuses it, while
      // `%41` passes and gives 4 * 16 + 1 = 65, an `A`.
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

HttpRefusal SplitTarget(std::string_view target, const HttpLimits& limits, std::string* path,
                        std::multimap<std::string, std::string>* query, std::string* reason) {
  query->clear();
  if (target.size() > limits.max_target) {
    *reason = "the request target is longer than " + std::to_string(limits.max_target) + " bytes";
    return HttpRefusal::kTooLarge;
  }
  if (target.empty() || target.front() != '/') {
    *reason = "the request target is not a path";
    return HttpRefusal::kMalformed;
  }
  // The split comes before decoding, so an encoded `%3F` stays part of the path instead of
  // starting a query.
  const std::size_t mark = target.find('?');
  const std::string_view raw_path = target.substr(0, mark);
  const std::string_view raw_query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (raw_query.size() > limits.max_query) {
    *reason = "the query is longer than " + std::to_string(limits.max_query) + " bytes";
    return HttpRefusal::kTooLarge;
  }
  // A plus sign is an ordinary character in a path. NUL is looked for after decoding, since `%00`
  // becomes one only then.
  if (!PercentDecode(raw_path, false, path) || path->find('\0') != std::string::npos) {
    *reason = "the path is not well formed";
    return HttpRefusal::kMalformed;
  }
  std::size_t start = 0;
  // `start` may equal the size, which happens after a trailing `&`: for `a=1&` the second round
  // sees an empty pair, skips it and moves `start` to 5, past the end.
  while (start <= raw_query.size() && !raw_query.empty()) {
    std::size_t end = raw_query.find('&', start);
    if (end == std::string_view::npos) end = raw_query.size();
    const std::string_view pair = raw_query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name;
      std::string value;
      // Splits at the first `=`, so `a=b=c` gives `a` the value `b=c`. Without any `=` the whole
      // pair is the name and the value stays empty.
      if (!PercentDecode(pair.substr(0, eq), true, &name) ||
          (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, &value))) {
        *reason = "the query is not well formed (a '%' not followed by two hex digits)";
        return HttpRefusal::kMalformed;
      }
      // A repeated name adds another entry; nothing is overwritten.
      query->emplace(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return HttpRefusal::kNone;
}

// Must run before the parser is given bytes, so that the limits hold from the first one.
void ConfigureParser(BeastRequestParser& parser, const HttpLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body);
}

HttpRefusal RefusalOf(const boost::system::error_code& error, std::string* reason) {
  if (error == http::error::header_limit || error == http::error::body_limit ||
      error == http::error::buffer_overflow) {
    *reason = "the request is larger than the API accepts";
    return HttpRefusal::kTooLarge;
  }
  *reason = "the request is not well formed HTTP (" + error.message() + ")";
  return HttpRefusal::kMalformed;
}

std::vector<std::pair<std::string, std::string>> HeaderList(const BeastRequestParser::value_type& message) {
  std::vector<std::pair<std::string, std::string>> list;
  // A repeated header gives one entry per occurrence, which CheckFraming relies on to count them.
  // The strings are copies and do not depend on the parser's lifetime.
  for (const auto& field : message) list.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return list;
}

// Framing is checked first; on a refusal `request` may be partly filled.
HttpRefusal RequestFromHeader(const BeastRequestParser::value_type& message, const HttpLimits& limits,
                              HttpRequest* request, std::string* reason) {
  request->headers = HeaderList(message);
  if (const HttpRefusal refusal = CheckFraming(request->headers, limits, reason); refusal != HttpRefusal::kNone) {
    return refusal;
  }
  request->method = std::string(message.method_string());
  const std::string_view target(message.target().data(), message.target().size());
  return SplitTarget(target, limits, &request->path, &request->query, reason);
}

// `bytes` must start at the beginning of a request, because the parser lives for one call only.
// When `incomplete` is set the result is kNone and `used` is 0: the caller has to come again with
// the same bytes and more. On success `used` ends at this request, and a pipelined one starts
// there.
HttpRefusal ParseRequestBytes(std::string_view bytes, const HttpLimits& limits, HttpRequest* request,
                              std::size_t* used, bool* incomplete, std::string* reason) {
  *used = 0;
  *incomplete = false;
  BeastRequestParser parser;
  ConfigureParser(parser, limits);
  // Keeps put() from running on into the body, so the head can be checked first; eager mode is
  // turned on once it has passed.
  parser.eager(false);
  boost::system::error_code error;
  std::size_t offset = 0;
  bool header_checked = false;
  while (!parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), error);
    offset += n;
    if (error == http::error::need_more) {
      *incomplete = true;
      return HttpRefusal::kNone;
    }
    if (error) return RefusalOf(error, reason);
    if (parser.is_header_done() && !header_checked) {
      header_checked = true;
      const HttpRefusal refusal = RequestFromHeader(parser.get(), limits, request, reason);
      if (refusal != HttpRefusal::kNone) return refusal;
      parser.eager(true);
    }
    // No progress and no error would otherwise repeat forever; it is treated as a request still
    // lacking bytes.
    if (n == 0 && !parser.is_done()) {
      *incomplete = true;
      return HttpRefusal::kNone;
    }
  }
  request->body = parser.get().body();
  *used = offset;
  return HttpRefusal::kNone;
}

std::string ResponseHead(const HttpResponse& response, long long content_length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + HttpReason(response.status) + "\r\n";
  auto add = [&head](std::string_view name, std::string_view value) {
    // A line break inside a name or value would begin a new header line or end the head early, so
    // such a header is left out without notice.
    if (value.find_first_of("\r\n") != std::string_view::npos || name.find_first_of("\r\n:") != std::string_view::npos) {
      return;
    }
    head.append(name).append(": ").append(value).append("\r\n");
  };
  if (!response.content_type.empty()) add("Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) add(name, value);
  // Any negative length other than kChunkedBody writes neither header, and the peer then takes the
  // close of the connection as the end of the body.
  if (content_length >= 0) {
    add("Content-Length", std::to_string(content_length));
  } else if (content_length == kChunkedBody) {
    add("Transfer-Encoding", "chunked");
  }
  add("Connection", keep_alive ? "keep-alive" : "close");
  head += "\r\n";
  return head;
}

// `body!` becomes `5`, a line break, the text and a line break. Empty text yields the last chunk,
// so it must not be passed while more is to follow.
std::string Chunk(std::string_view text) {
  if (text.empty()) return "0\r\n\r\n";
  // Room for 16 hex digits of a 64-bit size, the line break and the NUL, 19 in all.
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
  std::string chunk(size, static_cast<std::size_t>(n));
  chunk.append(text).append("\r\n");
  return chunk;
}

const char* HttpReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// The first match wins, and a missing header looks the same as an empty one.
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name.c_str())) return value;
  }
  return {};
}

// For a repeated name one of its values is returned, and a multimap's find does not promise which;
// a caller that needs them all reads `query` itself.
std::string HttpRequest::Query(const std::string& name) const {
  const auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

}  // namespace arbihost
