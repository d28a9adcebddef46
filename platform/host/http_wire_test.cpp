/*
 * Runs the wire functions and the router on strings held in memory, with no socket involved. The
 * first three tests take the request side: targets, then framing, then whole requests through the
 * parser that combines both. The fourth checks the bytes of an answer's head and of its chunks.
 * The last builds a router and dispatches hand-made requests, so its expectations depend on the
 * order in which routes and filters are added.
 */
#include "platform/host/http_wire.h"

#include <gtest/gtest.h>

#include "platform/host/http_router.h"

namespace arbihost {
namespace {

TEST(HttpWire, TargetsDecodeIntoPathAndQuery) {
  // `path` and `query` are compared only for accepted targets, so the refused rows leave them
  // empty.
  struct Case {
    const char* target;
    HttpRefusal refusal;
    const char* path;
    std::multimap<std::string, std::string> query;
  };
  // In the second row "%2F" decodes to a slash inside the path, and "y=" and a bare "z" both give
  // an empty value. In the third, the empty piece between "&&" adds no field.
  const Case cases[] = {
      {"/a", HttpRefusal::kNone, "/a", {}},
      {"/a%2Fb?x=1&y=&z", HttpRefusal::kNone, "/a/b", {{"x", "1"}, {"y", ""}, {"z", ""}}},
      {"/s?name=c%20d+e&&k%3AI=5", HttpRefusal::kNone, "/s", {{"name", "c d e"}, {"k:I", "5"}}},
      {"/s?a=1&a=2", HttpRefusal::kNone, "/s", {{"a", "1"}, {"a", "2"}}},
      {"/s?a%00b=1", HttpRefusal::kNone, "/s", {{std::string("a\0b", 3), "1"}}},  // the fields refuse it
      {"/s?a=%4", HttpRefusal::kMalformed, "", {}},
      {"/s?a=%zz", HttpRefusal::kMalformed, "", {}},
      {"/a%00b", HttpRefusal::kMalformed, "", {}},
      {"/a%", HttpRefusal::kMalformed, "", {}},
      {"http://host/a", HttpRefusal::kMalformed, "", {}},
      {"*", HttpRefusal::kMalformed, "", {}},
  };
  for (const Case& c : cases) {
    // Fresh outputs for each row: a non-empty `reason` can then only come from this call, not from
    // an earlier refusal.
    std::string path;
    std::multimap<std::string, std::string> query;
    std::string reason;
    EXPECT_EQ(SplitTarget(c.target, HttpLimits{}, &path, &query, &reason), c.refusal) << c.target;
    if (c.refusal != HttpRefusal::kNone) {
      EXPECT_FALSE(reason.empty()) << c.target;
      continue;
    }
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
  HttpLimits limits;
  // The limit is inclusive and does not count the "?": "0123456789" is exactly 10 characters and
  // passes, the added "x" makes 11 and is refused.
  limits.max_query = 10;
  std::string path, reason;
  std::multimap<std::string, std::string> query;
  EXPECT_EQ(SplitTarget("/a?0123456789", limits, &path, &query, &reason), HttpRefusal::kNone);
  EXPECT_EQ(SplitTarget("/a?0123456789x", limits, &path, &query, &reason), HttpRefusal::kTooLarge);
}

TEST(HttpWire, FramingThatTwoReadersCouldTakeDifferentlyIsRefused) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Each row needs at least one header, because the failure message below reads `headers[0]`.
  struct Case {
    Headers headers;
    HttpRefusal refusal;
  };
  // Header names and the word "chunked" match in any letter case. A repeated Content-Length is
  // refused even when both values agree. The NUL rows give the string length explicitly, since a
  // plain literal would end at the NUL and become an ordinary header.
  const Case cases[] = {
      {{{"Content-Length", "12"}}, HttpRefusal::kNone},
      {{{"transfer-encoding", "Chunked"}}, HttpRefusal::kNone},
      {{{"Content-Length", "abc"}}, HttpRefusal::kMalformed},
      {{{"Content-Length", ""}}, HttpRefusal::kMalformed},
      {{{"Content-Length", "+5"}}, HttpRefusal::kMalformed},
      {{{"Content-Length", "5,5"}}, HttpRefusal::kMalformed},
      {{{"Content-Length", "5"}, {"content-length", "5"}}, HttpRefusal::kMalformed},
      {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, HttpRefusal::kMalformed},
      {{{"Transfer-Encoding", "gzip, chunked"}}, HttpRefusal::kMalformed},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, HttpRefusal::kMalformed},
      {{{std::string("X-A\0B", 5), "1"}}, HttpRefusal::kMalformed},
      {{{"X-A", std::string("1\0", 2)}}, HttpRefusal::kMalformed},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(CheckFraming(c.headers, HttpLimits{}, &reason), c.refusal) << c.headers[0].first << ": " << c.headers[0].second;
  }
  HttpLimits limits;
  // Three well-formed headers against a limit of two: the answer must be kTooLarge, which keeps a
  // size refusal apart from a syntax refusal.
  limits.max_headers = 2;
  std::string reason;
  EXPECT_EQ(CheckFraming({{"A", "1"}, {"B", "2"}, {"C", "3"}}, limits, &reason), HttpRefusal::kTooLarge);
}

TEST(HttpWire, WholeRequestsParseAsTheServerReadsThem) {
  HttpRequest request;
  std::size_t used = 0;
  bool incomplete = false;
  std::string reason;
  // Two requests back to back, as on a kept-alive connection. The first body is the 2 bytes "{}",
  // so `used` has to stop right before the second "GET".
  const std::string two = "POST /api/call/2805?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(ParseRequestBytes(two, HttpLimits{}, &request, &used, &incomplete, &reason), HttpRefusal::kNone) << reason;
  EXPECT_FALSE(incomplete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/call/2805");
  EXPECT_EQ(request.Query("x"), "1");
  EXPECT_EQ(request.Header("HOST"), "h");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(two.substr(used), "GET / HTTP/1.1\r\n\r\n");

  // The chunks of 3 and 2 bytes are joined into "abcde"; the size lines and the closing zero chunk
  // leave no trace in the body.
  const std::string chunked = "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  ASSERT_EQ(ParseRequestBytes(chunked, HttpLimits{}, &request, &used, &incomplete, &reason), HttpRefusal::kNone);
  EXPECT_EQ(request.body, "abcde");

  // The blank line that ends the head has not arrived. This is no refusal, so a caller must look
  // at `incomplete` as well as the result before using the request.
  ASSERT_EQ(ParseRequestBytes("GET / HTTP/1.1\r\nHost: h\r\n", HttpLimits{}, &request, &used, &incomplete, &reason),
            HttpRefusal::kNone);
  EXPECT_TRUE(incomplete);
  // The framing rules apply inside the full parser too, although the two lengths agree and the one
  // body byte is present.
  EXPECT_EQ(ParseRequestBytes("GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", HttpLimits{}, &request,
                              &used, &incomplete, &reason),
            HttpRefusal::kMalformed);
  EXPECT_EQ(ParseRequestBytes("GARBAGE\r\n\r\n", HttpLimits{}, &request, &used, &incomplete, &reason),
            HttpRefusal::kMalformed);
}

TEST(HttpWire, AnswerHeadsNeverCarryALineBreakFromAValue) {
  HttpResponse response = ErrorAnswer(404, "not found");
  // One break sits in a value and one in a name. Both headers must vanish whole, and the single
  // search for "X-Bad" below covers both, as "X-Bad2" starts with it.
  response.headers = {{"X-Good", "1"}, {"X-Bad", "a\r\nSet-Cookie: x"}, {"X-Bad2\r\nY", "1"}};
  const std::string head = ResponseHead(response, static_cast<long long>(response.body.size()), true);
  // `rfind` with position 0 can match only at the start, so this tests that the status line comes
  // first.
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_NE(head.find("X-Good: 1\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(head.find("X-Bad"), std::string::npos);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(response.body.size()) + "\r\n"), std::string::npos);
  // The double line break also pins Connection as the last header before the end of the head.
  EXPECT_NE(head.find("Connection: keep-alive\r\n\r\n"), std::string::npos);
  // The negative constant stands in the length argument and must select chunked framing, never be
  // printed as a length.
  const std::string stream = ResponseHead(response, kChunkedBody, false);
  EXPECT_NE(stream.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(stream.find("Content-Length"), std::string::npos);
  // The chunk size is hexadecimal: the text has 20 characters, which is 14 in base 16.
  EXPECT_EQ(Chunk("hello world, sixteen"), "14\r\nhello world, sixteen\r\n");
  EXPECT_EQ(Chunk(""), "0\r\n\r\n");
}

TEST(HttpRouter, ExactRoutesThenTheLongestPrefixThenFilters) {
  HttpRouter router;
  // Makes a handler that echoes its tag and `path_rest`, so the body shows both which route won
  // and what was left of the path after its prefix.
  auto answer = [](const std::string& tag) {
    return [tag](const HttpRequest& req) {
      HttpResponse response;
      response.body = tag + ":" + req.path_rest;
      return response;
    };
  };
  router.Add("GET", "/api/functions", answer("functions"));
  router.AddPrefix("GET", "/", answer("files"));
  router.AddPrefix("GET", "/api/subscribe/", answer("subscribe"));
  router.AddPrefix("POST", "/api/call/", answer("call"));
  router.Add("GET", "/boom", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("it broke"); });
  // Joins status and body into one string, so that a single comparison covers both.
  auto dispatch = [&router](const std::string& method, const std::string& path) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    const HttpResponse response = router.Dispatch(request);
    return std::to_string(response.status) + " " + response.body;
  };
  EXPECT_EQ(dispatch("GET", "/api/functions"), "200 functions:");
  // A HEAD request is served by the GET route, and the router leaves the body in the response.
  EXPECT_EQ(dispatch("HEAD", "/api/functions"), "200 functions:");
  // The prefix "/" matches this path as well and was added first; the longer prefix wins
  // regardless of that order.
  EXPECT_EQ(dispatch("GET", "/api/subscribe/9701"), "200 subscribe:9701");
  EXPECT_EQ(dispatch("GET", "/app.js"), "200 files:app.js");
  EXPECT_EQ(dispatch("POST", "/api/call/2805"), "200 call:2805");
  // The path exists, but only for GET, and no POST prefix covers it, so the result is 404 and not
  // 405.
  EXPECT_EQ(dispatch("POST", "/api/functions"), "404 {\"error\":\"not found\"}\n");
  EXPECT_EQ(dispatch("GET", "/boom"), "500 {\"error\":\"it broke\"}\n");
  // Filters run before the routes even when added after them. `nullopt` lets the request through,
  // while a response ends the dispatch with that answer.
  router.AddFilter([](const HttpRequest& req) -> std::optional<HttpResponse> {
    if (req.path.rfind("/api/", 0) != 0) return std::nullopt;
    return ErrorAnswer(401, "token");
  });
  EXPECT_EQ(dispatch("GET", "/api/functions"), "401 {\"error\":\"token\"}\n");
  EXPECT_EQ(dispatch("GET", "/app.js"), "200 files:app.js");
}

}  // namespace
}  // namespace arbihost
