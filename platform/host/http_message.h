// The HTTP API's requests and answers as plain values, apart from the transport that reads and
// writes them: a handler takes an HttpRequest and gives an HttpResponse, which is either a whole
// body or a stream of events (server-sent events).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace arbihost {

struct HttpRequest {
  std::string method;  // upper case as sent: GET, POST, HEAD, ...
  std::string path;    // percent-decoded, without the query
  std::multimap<std::string, std::string> query;  // decoded names and values ('+' is a space)
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string remote_address;  // "ADDRESS:PORT" of the peer
  // What a prefix route matched after its prefix ("9701" for "/api/subscribe/" + "9701").
  std::string path_rest;

  // The first header named `name` (compared without case); empty when there is none.
  std::string Header(const std::string& name) const;
  // The first query value of `name`; empty when there is none.
  std::string Query(const std::string& name) const;
};

// One piece of a stream's text, shared (never changed) by every stream that sends the same.
using EventText = std::shared_ptr<const std::string>;

// A stream of text pieces that the transport writes as they come, until the source ends or the
// peer goes away. The transport polls it on its own threads and is woken by the source.
class HttpEventSource {
 public:
  enum class Poll { kText, kIdle, kEnded };

  virtual ~HttpEventSource() = default;
  // Never blocks: kText with `text` set, kIdle when nothing is waiting, kEnded when the source is done.
  virtual Poll Next(EventText* text) = 0;
  // `wake` is called, from any thread, whenever Next may answer something new. Set once, before
  // the first Next; the source may call it at once when something is already waiting.
  virtual void SetWaker(std::function<void()> wake) = 0;
  // The transport is done with the stream (peer gone, server stopping). Any thread, more than once.
  virtual void Close() = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // When set, the answer is this stream (the body is not sent) and `on_end` runs once it is over.
  std::shared_ptr<HttpEventSource> stream;
  std::function<void()> on_end;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// The reason phrase of `status` ("OK", "Not Found", ...); "Unknown" for codes without one here.
const char* HttpReason(int status);

}  // namespace arbihost
