/*
 * Runs a real HttpServer on a loopback port and talks to it through plain blocking sockets, so
 * framing, time limits and shutdown are checked as a peer sees them. The fixture registers its
 * routes, listens on a free port and starts the server; a test then sends raw bytes with Client
 * and inspects the raw answer. For streams, the handler runs on a server thread and leaves its
 * source in a list guarded by a mutex, where the test picks it up to publish or close. The end
 * callback counts finished streams in an atomic. Whatever happens on the server's threads is
 * awaited by polling with a bound, so a broken server fails a test instead of hanging it.
 */
#include "platform/host/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/http_wire.h"
#include "platform/host/sse_publisher.h"

namespace arbihost {
namespace {

using std::chrono::milliseconds;

// A blocking loopback client: sends bytes, reads what comes until the peer closes or goes quiet.
class Client {
 public:
  // A failed connect is kept in `connected_` instead of failing here, because the shutdown test
  // expects exactly that failure.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // One send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
  // closed peer into an error instead of a SIGPIPE that would kill the test process. The error
  // itself is dropped: tests that keep sending to a server that hangs up learn of it from Read.
  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until `until` appears `count` times, the peer closes, or `quiet` passes without a byte.
  std::string Read(const std::string& until = "", int count = 1, milliseconds quiet = milliseconds(3000)) {
    std::string text;
    while (true) {
      if (!until.empty() && Count(text, until) >= count) return text;
      pollfd p{fd_, POLLIN, 0};
      // The quiet time starts anew after every piece received, so it bounds the silence and not
      // the whole read. Running out of it leaves `closed_` false, which is how a test tells a
      // silent server from one that hung up.
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return text;
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed. This is the one place that sets `closed_`, so closed() stays false until a Read
      // has run into the end.
      if (n <= 0) {
        closed_ = true;
        return text;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool closed() const { return closed_; }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Matches do not overlap, as the search resumes behind the last one. `what` must not be empty:
    // the step would be zero and the loop endless, which is why Read tests `until` first.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// A stream source the test drives by hand.
class TestSource final : public HttpEventSource {
 public:
  explicit TestSource(std::atomic<int>* ended) : stream_(1000), ended_(ended) {}
  Poll Next(EventText* text) override { return stream_.Next(text); }
  void SetWaker(std::function<void()> wake) override { stream_.SetWaker(std::move(wake)); }
  void Close() override { stream_.Close(); }
  bool Publish(const std::string& text) { return stream_.Publish(text); }
  bool Publish(EventText text) { return stream_.Publish(std::move(text)); }
  std::atomic<int>* ended() { return ended_; }

 private:
  SseStream stream_;
  std::atomic<int>* ended_;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // The routes are added before the server is started, as HttpServer requires a complete router by
  // then. Settings must be passed in here, since the server takes them at construction.
  void Start(HttpServerSettings settings = {}) {
    router_.Add("GET", "/hello", [](const HttpRequest& req) {
      HttpResponse response;
      response.content_type = "text/plain";
      response.body = "hello " + req.Query("name");
      return response;
    });
    router_.Add("POST", "/echo", [](const HttpRequest& req) {
      HttpResponse response;
      response.content_type = "text/plain";
      response.body = req.body;
      return response;
    });
    router_.Add("GET", "/stream", [this](const HttpRequest&) {
      auto source = std::make_shared<TestSource>(&ended_);
      {
        // The handler runs on a worker while the test thread looks into the same vector, so both
        // sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        sources_.push_back(source);
      }
      HttpResponse response;
      response.content_type = "text/event-stream";
      response.stream = source;
      response.on_end = [this] { ++ended_; };
      return response;
    });
    server_ = std::make_unique<HttpServer>(router_, settings, nullptr);
    std::string error;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &error)) << error;
    server_->Start();
  }
  // `index` counts stream requests in the order their handlers ran, over the whole test. Polls 500
  // times 10 ms, about 5 s, then gives null. The shared pointer lets a test go on using a source
  // after its connection is gone.
  std::shared_ptr<TestSource> WaitForSource(std::size_t index) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sources_.size() > index) return sources_[index];
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return nullptr;
  }
  // Returns without a verdict when the 5 s run out, so callers check `ended_` afterwards.
  void WaitForEnded(int count) {
    for (int i = 0; i < 500 && ended_.load() < count; ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  // The ended callback runs before the connection's last handler returns: its count drops a moment
  // later (bounded at 5 s).
  bool WaitForConnections(std::size_t count) {
    for (int i = 0; i < 500 && server_->connection_count() != count; ++i) std::this_thread::sleep_for(milliseconds(10));
    return server_->connection_count() == count;
  }

  // Declared before `server_` and therefore destroyed after it: the server holds on to the router
  // and needs it to live longer.
  HttpRouter router_;
  std::unique_ptr<HttpServer> server_;
  std::atomic<int> ended_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<TestSource>> sources_;
};

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  Start();
  Client client(server_->port());
  ASSERT_TRUE(client.connected());
  // All three requests leave in one send, before any answer is read, so the server finds the next
  // request already behind the one it is serving. The POST in the middle also proves that exactly
  // 5 body bytes are taken.
  client.Send(
      "GET /hello?name=a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nbody!"
      "GET /hello?name=c%20d+e HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answers = client.Read("HTTP/1.1 200 OK", 3);
  const std::size_t a = answers.find("hello a");
  const std::size_t b = answers.find("body!");
  // `c%20d+e` arrives as `c d e`: in a query both `%20` and `+` stand for a space.
  const std::size_t c = answers.find("hello c d e");
  ASSERT_NE(a, std::string::npos) << answers;
  ASSERT_NE(b, std::string::npos) << answers;
  ASSERT_NE(c, std::string::npos) << answers;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(client.closed());
  // The connection is still good for more.
  client.Send("GET /hello?name=again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(client.Read("hello again").find("hello again"), std::string::npos);
}

TEST_F(HttpServerTest, AmbiguousOrBrokenFramingIsRefusedAndTheConnectionClosed) {
  Start();
  struct Case {
    const char* head;
    const char* reason;
  };
  const Case cases[] = {
      {"Content-Length: abc\r\n", "Content-Length"},
      {"Content-Length: 2\r\nContent-Length: 2\r\n", "more than one Content-Length"},
      {"Content-Length: 2, 2\r\n", "Content-Length"},
      {"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "Transfer-Encoding"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "Content-Length"},
      {"Transfer-Encoding: gzip\r\n", "chunked"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "Transfer-Encoding"},
      {"Content-Length: -2\r\n", "Content-Length"},
      {"Bad Name: x\r\n", "not well formed"},
  };
  for (const Case& c : cases) {
    Client client(server_->port());
    // What follows the refused head would be a second, smuggled request.
    client.Send(std::string("POST /echo HTTP/1.1\r\nHost: x\r\n") + c.head +
                "\r\n{}GET /hello?name=smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = client.Read();
    // rfind from position 0 can match at the very start alone, so this is a starts-with test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << c.head << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.head << answer;
    EXPECT_EQ(answer.find("smuggled"), std::string::npos) << c.head;
    EXPECT_EQ(Client::Count(answer, "HTTP/1.1"), 1) << c.head;
    EXPECT_TRUE(client.closed()) << c.head;
  }
}

TEST_F(HttpServerTest, RequestsOverTheLimitsAreRefusedWithoutReadingThemWhole) {
  HttpServerSettings settings;
  settings.limits.max_header_bytes = 4096;
  settings.limits.max_headers = 10;
  settings.limits.max_body = 100;
  Start(settings);
  // Eleven short headers, one over the limit of 10, while their size stays far below 4096 bytes;
  // the count alone must cause the refusal.
  const std::string many_headers = [] {
    std::string h;
    for (int i = 0; i < 11; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
    return h;
  }();
  // Each request breaks one limit: 5000 header bytes against 4096, a 10000-byte query, 11 headers
  // against 10, then a 101-byte body against 100, once with a declared length and once chunked.
  // The chunk size `65` is hexadecimal for 101.
  const std::string cases[] = {
      "GET /hello HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
      "GET /hello?name=" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n",
      "GET /hello HTTP/1.1\r\n" + many_headers + "\r\n",
      "POST /echo HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'b'),
      "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'b') + "\r\n0\r\n\r\n",
  };
  for (const std::string& request : cases) {
    Client client(server_->port());
    client.Send(request);
    const std::string answer = client.Read();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << request.substr(0, 60) << answer;
    EXPECT_TRUE(client.closed()) << request.substr(0, 60);
  }
  // A head that never ends costs the server its limit, then the connection.
  Client endless(server_->port());
  endless.Send("GET /hello HTTP/1.1\r\n");
  std::string seen;
  // A filler line has 24 to 27 bytes, so 4096 bytes are passed after roughly 160 of the 2000
  // rounds.
  for (int i = 0; i < 2000 && !endless.closed(); ++i) {
    endless.Send("X-Filler-" + std::to_string(i) + ": 0123456789\r\n");
    // closed() changes inside Read alone, so without these short reads the loop would go on
    // through all its rounds. They also collect the refusal while sending continues.
    if (i % 100 == 0) seen += endless.Read("", 1, milliseconds(1));
  }
  seen += endless.Read();
  EXPECT_EQ(seen.rfind("HTTP/1.1 400 ", 0), 0u) << seen;
  EXPECT_TRUE(endless.closed());
}

TEST_F(HttpServerTest, ASlowHeadIsCutOffAtItsTimeAndOthersAreServedMeanwhile) {
  HttpServerSettings settings;
  settings.header_timeout = milliseconds(300);
  settings.idle_timeout = milliseconds(300);
  Start(settings);
  std::vector<std::unique_ptr<Client>> slow;
  // Fifty unfinished heads outnumber the 2 I/O threads and 8 workers of the default settings. If a
  // stalled peer held a thread, the quick client below would get no answer.
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<Client>(server_->port()));
    slow.back()->Send("GET /hel");
  }
  Client quick(server_->port());
  quick.Send("GET /hello?name=quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(quick.Read("hello quick").find("hello quick"), std::string::npos);
  for (auto& client : slow) {
    // The wait is ten times the 300 ms limit. Whether some answer precedes the close is left open;
    // the close is what counts.
    client->Read("", 1, milliseconds(3000));
    EXPECT_TRUE(client->closed());
  }
  // An idle kept-alive connection ends too.
  quick.Read("", 1, milliseconds(3000));
  EXPECT_TRUE(quick.closed());
}

TEST_F(HttpServerTest, StreamsCarryTheSourceAndEndWhenThePeerLeaves) {
  Start();
  {
    // The inner scope is the peer's lifetime: its end closes the socket while the stream is still
    // open.
    Client client(server_->port());
    client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    std::shared_ptr<TestSource> source = WaitForSource(0);
    ASSERT_NE(source, nullptr);
    source->Publish("event: push\ndata: 1\n\n");
    source->Publish("event: push\ndata: 2\n\n");
    const std::string text = client.Read("data: 2");
    EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(text.find("data: 1"), std::string::npos);
    EXPECT_EQ(ended_.load(), 0);
  }
  WaitForEnded(1);
  EXPECT_EQ(ended_.load(), 1);
  EventText text;
  // The test's own reference kept the source alive, so it can still be asked after the connection
  // has let go.
  EXPECT_EQ(WaitForSource(0)->Next(&text), HttpEventSource::Poll::kEnded);  // the source was closed
  EXPECT_TRUE(WaitForConnections(0)) << server_->connection_count();

  // A source that ends ends its stream with the last chunk.
  Client client(server_->port());
  client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::shared_ptr<TestSource> source = WaitForSource(1);
  ASSERT_NE(source, nullptr);
  source->Close();
  const std::string last = client.Read("0\r\n\r\n");
  // The line break in front makes sure the `0` is a whole chunk size and not the last digit of a
  // longer one such as `10`.
  EXPECT_NE(last.find("\r\n0\r\n\r\n"), std::string::npos);
  client.Read();
  EXPECT_TRUE(client.closed());
  WaitForEnded(2);
  EXPECT_EQ(ended_.load(), 2);
}

// The texts a source hands out (one of them twice, as streams of one request share it) reach the
// peer exactly as queued: each its own chunk on HTTP/1.1 then the last chunk, as they are on 1.0.
TEST_F(HttpServerTest, StreamTextsArriveByteForByteInTheirFraming) {
  Start();
  const auto shared = std::make_shared<const std::string>("event: push\ndata: {\"a\":1}\n\n");
  const std::string large = "event: push\ndata: " + std::string(300000, 'y') + "\n\n";  // over one batch
  struct Case {
    const char* version;
    std::string body;  // what follows the head
  };
  // On HTTP/1.1 the shared text of 27 bytes becomes `1b`, a line break, the text and another line
  // break. HTTP/1.0 knows no chunks, so there the bare texts follow one another and the close
  // marks the end.
  const Case cases[] = {
      {"HTTP/1.1", Chunk(*shared) + Chunk(*shared) + Chunk("e2") + Chunk(large) + Chunk("e3") + "0\r\n\r\n"},
      {"HTTP/1.0", *shared + *shared + "e2" + large + "e3"},
  };
  // Runs on across the cases, because the fixture's list keeps the first case's source.
  std::size_t index = 0;
  for (const Case& c : cases) {
    Client client(server_->port());
    client.Send(std::string("GET /stream ") + c.version + "\r\nHost: x\r\n\r\n");
    std::shared_ptr<TestSource> source = WaitForSource(index++);
    ASSERT_NE(source, nullptr);
    source->Publish(shared);
    source->Publish(shared);
    source->Publish(std::string("e2"));
    source->Publish(std::string());  // nothing to write: no chunk (an empty one would end the body)
    source->Publish(large);
    source->Publish(std::string("e3"));
    std::string text = client.Read("e3");
    // Closed only once `e3` has arrived, so the comparison does not hang on what closing does to
    // texts still queued.
    source->Close();
    text += client.Read();
    EXPECT_TRUE(client.closed()) << c.version;
    const std::size_t body = text.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.version;
    // Compared as a bool, so a mismatch prints two sizes and not bodies of 300,000 bytes.
    EXPECT_TRUE(text.substr(body + 4) == c.body) << c.version << ": " << text.size() - body - 4 << " bytes, "
                                                 << c.body.size() << " expected";
  }
}

TEST_F(HttpServerTest, StopEndsEveryConnectionEvenWithPeersThatReadNothing) {
  HttpServerSettings settings;
  // Far longer than the 500 ms grace below, so stalled writes cannot end by their own time limit
  // and Stop has to cut them off.
  settings.write_timeout = milliseconds(60000);
  Start(settings);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(server_->port()));
    clients.back()->Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int i = 0; i < 4; ++i) ASSERT_NE(WaitForSource(static_cast<std::size_t>(i)), nullptr);
  // The peers never read: the sources fill their sockets until writes stall.
  const std::string big(64 * 1024, 'x');
  // Offers each source 200 times 64 KiB, 12.5 MiB in all. Publish's result is ignored, since a
  // source may refuse more once its peer stalls.
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 4; ++i) WaitForSource(static_cast<std::size_t>(i))->Publish(big);
  }
  // Two more states Stop must deal with: a connection that has sent nothing and one in the middle
  // of its head.
  Client idle(server_->port());
  Client half(server_->port());
  half.Send("GET /hello HTTP/1.1\r\n");
  // Nothing tells the client when the server has taken up the last two connections, so it gets a
  // moment to do so.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(server_->Stop(milliseconds(500)));
  EXPECT_EQ(server_->connection_count(), 0u);
  // The end callback is owed to streams that were cut off as well, once for each of the four.
  EXPECT_EQ(ended_.load(), 4);
  Client late(server_->port());
  EXPECT_FALSE(late.connected());
}

TEST(HttpServerListen, APortHeldByAnotherSocketIsRefused) {
  HttpRouter router;
  // Neither server is started: Listen alone takes the port, and port() then gives the number the
  // system chose for 0.
  HttpServer first(router, {}, nullptr);
  std::string error;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0, &error)) << error;
  HttpServer second(router, {}, nullptr);
  EXPECT_FALSE(second.Listen("127.0.0.1", first.port(), &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // Another address of the same host and port is refused as well (no port sharing).
  EXPECT_FALSE(second.Listen("0.0.0.0", first.port(), &error));
}

}  // namespace
}  // namespace arbihost
