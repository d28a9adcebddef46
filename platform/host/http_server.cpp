/*
 * Serves HTTP over Boost.Asio and Beast. An accepted socket becomes a Connection that works on its
 * own strand, while route handlers run on a WorkerPool, so a slow one does not hold up the I/O
 * threads. A request passes from header to body to the pool; its answer is posted back to the
 * strand and written whole or pumped from an event source. Pending operations keep a Connection
 * alive, and the server holds weak pointers to count and stop them. Listen comes before Start;
 * Stop ends connections, then I/O threads, then workers.
 */
#include "platform/host/http_server.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/host/http_beast_parser.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kStreamBatch = 256 * 1024;          // stream text gathered into one write
constexpr std::size_t kLingerBytes = 1024 * 1024;         // read and dropped after a refusal, at most
constexpr std::chrono::milliseconds kLinger{2000};        // ... and for at most this long

// The handlers' threads. Tasks run in order of arrival; Stop lets the queued ones finish.
class WorkerPool {
 public:
  explicit WorkerPool(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(std::chrono::milliseconds(0)); }

  // False when stopping (the task is dropped).
  bool Post(std::function<void()> task) {
    port::MutexLock lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    wake_.NotifyOne();
    return true;
  }

  // True when every worker ended within `timeout`; otherwise the rest are left running (detached).
  bool Stop(std::chrono::milliseconds timeout) {
    port::MutexLock lock(mutex_);
    stopping_ = true;
    wake_.NotifyAll();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each worker adds itself to exited_ as its last act, so this waits for tasks that are running
    // as well as for queued ones.
    while (exited_ != threads_.size() && ended_.WaitUntil(mutex_, deadline)) {
    }
    const bool all = exited_ == threads_.size();
    lock.Unlock();
    for (std::thread& thread : threads_) {
      // Threads joined or detached by an earlier Stop are skipped, which lets the destructor call
      // Stop again.
      if (!thread.joinable()) continue;
      if (all) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    return all;
  }

 private:
  void Run() {
    while (true) {
      // Declared inside the loop so that what the task captured, such as a connection, is released
      // before the worker waits for the next one.
      std::function<void()> task;
      {
        port::MutexLock lock(mutex_);
        while (!stopping_ && tasks_.empty()) wake_.Wait(mutex_);
        // An empty queue after the wait means the pool is stopping. With three tasks queued at
        // Stop, workers still run all three before they leave here.
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task's own failure is its answer's business; the worker goes on.
      }
    }
    port::MutexLock lock(mutex_);
    ++exited_;
    ended_.NotifyAll();
  }

  std::vector<std::thread> threads_;
  port::Mutex mutex_;
  port::CondVar wake_;
  port::CondVar ended_;
  std::deque<std::function<void()>> tasks_ ARBI_GUARDED_BY(mutex_);
  bool stopping_ ARBI_GUARDED_BY(mutex_) = false;
  std::size_t exited_ ARBI_GUARDED_BY(mutex_) = 0;
};

// Errors after which no answer can be delivered or none is expected; callers close without a
// refusal. operation_aborted is what pending operations get when this side closes the socket.
bool IsDisconnect(const error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::operation_aborted ||
         error == asio::error::broken_pipe || error == asio::error::bad_descriptor ||
         error == asio::error::not_connected;
}

// Shortages that an immediate retry would meet again. ENFILE, the system-wide file table being
// full, is compared by number beside no_descriptors, the limit of this process.
bool IsResourceShortage(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error.value() == ENFILE;
}

}  // namespace

// State shared by the acceptor, the I/O threads and the connections. It keeps a reference to the
// router, which must therefore outlive the server.
class HttpServer::Impl {
 public:
  Impl(const HttpRouter& router, HttpServerSettings settings, LogFn log)
      : router(router), settings(std::move(settings)), log(std::move(log)) {}

  void Accept();
  void Forget(std::uint64_t id) {
    port::MutexLock lock(mutex);
    connections.erase(id);
  }
  void Log(int level, const std::string& line) {
    if (log) log(level, line);
  }

  // Constant after construction.
  const HttpRouter& router;
  const HttpServerSettings settings;
  const LogFn log;

  asio::io_context io;
  // The acceptor has its own strand and the retry timer shares it, so accepting, retrying and
  // closing at Stop do not run at the same time.
  tcp::acceptor acceptor{asio::make_strand(io)};
  asio::steady_timer accept_retry{acceptor.get_executor()};
  // Keeps io.run() from returning while no operation is pending; Stop releases it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  std::unique_ptr<WorkerPool> workers;
  std::atomic<bool> stopping{false};
  // A plain bool without a lock: Start and Stop must not be called from two threads at once.
  bool started = false;

  mutable port::Mutex mutex;
  // Weak, so the map does not prolong a connection's life. Close removes the entry through Forget,
  // and connection_count relies on that.
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections ARBI_GUARDED_BY(mutex);
  std::uint64_t next_id ARBI_GUARDED_BY(mutex) = 0;
};

// One accepted socket. Every member is used on the socket's strand only (workers post back to it).
class HttpServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The socket was accepted onto a strand of its own, and both timers are built on the same one,
  // so their handlers never overlap. The buffer is capped at the header limit plus 16 KiB.
  Connection(Impl& server, tcp::socket socket, std::uint64_t id)
      : server_(server),
        socket_(std::move(socket)),
        strand_(socket_.get_executor()),
        id_(id),
        buffer_(server.settings.limits.max_header_bytes + 16 * 1024),
        deadline_(strand_),
        keepalive_(strand_) {}

  void Start() {
    // A peer that has already left makes these calls fail harmlessly; the wait that follows
    // notices it and closes.
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    const tcp::endpoint peer = socket_.remote_endpoint(ignored);
    remote_ = peer.address().to_string(ignored) + ":" + std::to_string(peer.port());
    WaitForRequest();
  }

  // The server stops: a connection between requests closes now, one in the middle of an answer
  // closes after it.
  void BeginStop() {
    stop_requested_ = true;
    keep_alive_ = false;
    // Handling and writing go on, and with keep_alive_ false they end after the answer. A stream
    // is not cut here either: it runs until its source ends or Stop calls Close.
    if (state_ == State::kWaiting || state_ == State::kReading || state_ == State::kLingering) Close();
  }

  void Close() {
    if (state_ == State::kClosed) return;
    // Set first, so that a nested call to Close returns at once and pending handlers, which check
    // the state, do nothing more.
    state_ = State::kClosed;
    deadline_.cancel();
    keepalive_.cancel();
    if (stream_) {
      // The waker goes before the source is closed, because closing may itself wake the listener.
      stream_->SetWaker(nullptr);
      stream_->Close();
      stream_.reset();
    }
    if (on_end_) {
      // Moved out before the call, so that it runs once at most.
      std::function<void()> end = std::move(on_end_);
      on_end_ = nullptr;
      end();
    }
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Comes last: when Stop sees the count reach zero, the on_end callbacks have already run.
    server_.Forget(id_);
  }

  const asio::any_io_executor& strand() const { return strand_; }

 private:
  // The usual round is waiting, reading, handling, writing, then waiting again or lingering.
  // Handling may lead to streaming instead, and any state may go to closed. Completion handlers
  // compare the state first, since Close may have run while their operation was pending.
  enum class State { kWaiting, kReading, kHandling, kWriting, kStreaming, kLingering, kClosed };

  void Arm(std::chrono::milliseconds timeout) {
    // There is one deadline per connection: setting a new expiry cancels the earlier wait, whose
    // handler then gets an error and does nothing.
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this()](const error_code& error) {
      if (!error) self->Close();  // a peer too slow for the state it is in
    });
  }

  void WaitForRequest() {
    state_ = State::kWaiting;
    parser_.reset();
    request_ = HttpRequest();
    if (stop_requested_) return Close();
    // These bytes were read along with the previous request, so waiting for the socket to become
    // readable could miss them until the idle timeout.
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    Arm(server_.settings.idle_timeout);
    // Waiting without a buffer: a kept-alive connection holds no read memory.
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& error) {
      if (self->state_ != State::kWaiting) return;
      if (error) return self->Close();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    state_ = State::kReading;
    // A Beast parser handles a single message, so each request gets a new one.
    parser_.emplace();
    ConfigureParser(*parser_, server_.settings.limits);
    Arm(server_.settings.header_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& error, std::size_t) { self->OnHeader(error); });
  }

  void OnHeader(const error_code& error) {
    if (state_ != State::kReading) return;
    std::string reason;
    if (error) {
      if (IsDisconnect(error)) return Close();
      const HttpRefusal refusal = RefusalOf(error, &reason);
      return Refuse(refusal, reason);
    }
    const HttpRefusal refusal = RequestFromHeader(parser_->get(), server_.settings.limits, &request_, &reason);
    if (refusal != HttpRefusal::kNone) return Refuse(refusal, reason);
    request_.remote_address = remote_;
    // Both sides must agree: the peer asked to keep the connection and the server is not stopping.
    keep_alive_ = parser_->get().keep_alive() && !stop_requested_;
    http_11_ = parser_->get().version() >= 11;
    head_only_ = request_.method == "HEAD";
    // Already true for a request without a body, which goes straight to its handler.
    if (parser_->is_done()) return Handle();
    Arm(server_.settings.body_timeout);
    // 12 is the length of "100-continue", so the two checks together mean equality without regard
    // to case. The body is read after the interim answer is written, and the body timeout covers
    // both.
    if (http_11_ && request_.Header("Expect").size() == 12 &&
        ::strncasecmp(request_.Header("Expect").c_str(), "100-continue", 12) == 0) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const error_code& e, std::size_t) {
        if (self->state_ != State::kReading) return;
        if (e) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](const error_code& error, std::size_t) {
      if (self->state_ != State::kReading) return;
      if (error) {
        if (IsDisconnect(error)) return self->Close();
        std::string reason;
        const HttpRefusal refusal = RefusalOf(error, &reason);
        return self->Refuse(refusal, reason);
      }
      self->request_.body = std::move(self->parser_->get().body());
      self->Handle();
    });
  }

  void Handle() {
    state_ = State::kHandling;
    // A handler has no time limit of its own; the next deadline is set when its answer is written.
    deadline_.cancel();
    parser_.reset();
    auto self = shared_from_this();
    // The captured pointer keeps the connection alive while the handler runs on a worker. The
    // answer is posted to the strand because a worker must not touch the connection's members.
    const bool queued = server_.workers->Post([self, request = std::move(request_)]() mutable {
      HttpResponse response = self->server_.router.Dispatch(std::move(request));
      asio::post(self->strand_, [self, response = std::move(response)]() mutable { self->Answer(std::move(response)); });
    });
    if (!queued) {
      keep_alive_ = false;
      Answer(ErrorAnswer(503, "the server is stopping"));
    }
  }

  void Answer(HttpResponse response) {
    // Nobody will read this answer, but its stream and on_end still have to be finished, or what
    // they hold would stay open.
    if (state_ != State::kHandling) {  // closed while the handler ran
      if (response.stream) response.stream->Close();
      if (response.on_end) response.on_end();
      return;
    }
    if (stop_requested_) keep_alive_ = false;
    if (response.stream) return StartStream(std::move(response));
    // HEAD announces the length that the GET body would have, although the body is left out below.
    std::string bytes = ResponseHead(response, static_cast<long long>(response.body.size()), keep_alive_);
    if (!head_only_) bytes += response.body;
    Write(std::move(bytes));
  }

  // Writes a whole answer, then reads the next request or ends the connection.
  void Write(std::string bytes) {
    state_ = State::kWriting;
    // asio::buffer does not copy, so the bytes live in a member until the write completes.
    out_ = std::move(bytes);
    Arm(server_.settings.write_timeout);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const error_code& error, std::size_t) {
      if (self->state_ != State::kWriting) return;
      self->deadline_.cancel();
      ReleaseText(&self->out_);
      if (error) return self->Close();
      // The next request is looked for after this answer is fully written, so pipelined requests
      // are answered in order.
      if (self->keep_alive_) return self->WaitForRequest();
      self->Linger();
    });
  }

  // A refused request: 400 with the reason, then the connection ends (what follows cannot be
  // told apart from the refused request's rest).
  void Refuse(HttpRefusal refusal, const std::string& reason) {
    keep_alive_ = false;
    server_.Log(0, "[arbi-host] refused a request from " + remote_ + ": " + reason);
    const HttpResponse answer =
        ErrorAnswer(400, refusal == HttpRefusal::kTooLarge ? "the request is larger than the API accepts" : reason);
    state_ = State::kHandling;
    parser_.reset();
    Write(ResponseHead(answer, static_cast<long long>(answer.body.size()), false) + answer.body);
  }

  // Half-closes and drops what the peer still sends, a while, so that it reads the answer before
  // the socket closes (closing with unread input would reset the connection under it).
  void Linger() {
    state_ = State::kLingering;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    // Armed once for the whole drain and not per read, so a peer that keeps sending cannot stretch
    // it.
    Arm(kLinger);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const error_code& error, std::size_t n) {
      if (self->state_ != State::kLingering) return;
      // Reads bring at most 512 bytes: 2048 full ones make exactly 1 MiB, which is still allowed,
      // and the next one closes the connection.
      self->lingered_ += n;
      if (error || self->lingered_ > kLingerBytes) return self->Close();
      self->Drain();
    });
  }

  void StartStream(HttpResponse response) {
    state_ = State::kStreaming;
    stream_ = std::move(response.stream);
    on_end_ = std::move(response.on_end);
    keep_alive_ = false;
    // The connection ends with the stream, so pipelined bytes will not be used and their memory is
    // given back now.
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    // A stream's length is unknown in advance: HTTP/1.1 gets chunks, while for HTTP/1.0 the close
    // of the connection marks the end.
    const std::string head = ResponseHead(response, http_11_ ? kChunkedBody : kBodyUntilClose, false);
    if (head_only_) {
      stream_->Close();
      return WriteStream(head, true);
    }
    // The waker holds the connection weakly: a source may outlive it (and the server).
    std::weak_ptr<Connection> weak = weak_from_this();
    // The source may call the waker at once. It merely posts, so Pump runs after this method has
    // returned, finds the head being written and leaves; the head's completion pumps again.
    stream_->SetWaker([weak] {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        asio::post(self->strand_, [self] { self->Pump(); });
      }
    });
    WatchPeer();
    WriteStream(head, false);
  }

  // Reads (and drops) whatever the peer sends while it streams: an error or the end is the peer gone.
  void WatchPeer() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const error_code& error, std::size_t) {
      if (self->state_ != State::kStreaming) return;
      if (error) return self->Close();
      self->WatchPeer();
    });
  }

  // Writes what the source has queued, up to a batch, in one gathered write: the event texts are
  // the source's own (shared with other streams), framed by chunk lines of this connection.
  void Pump() {
    // One write at a time, or the bytes of two would mix. A wake-up during a write is not lost,
    // because each completed write that leaves the stream open calls Pump again.
    if (state_ != State::kStreaming || stream_writing_ || !stream_) return;
    std::vector<EventText> texts;
    std::size_t bytes = 0;
    bool ended = false;
    // The size is checked before a text is taken, so a batch can exceed the mark: with 200 KiB
    // gathered, a text of 100 KiB still joins and makes 300 KiB.
    while (bytes < kStreamBatch) {
      EventText text;
      const HttpEventSource::Poll poll = stream_->Next(&text);
      if (poll == HttpEventSource::Poll::kIdle) break;
      if (poll == HttpEventSource::Poll::kEnded) {
        ended = true;
        break;
      }
      // An empty text would become a chunk of size 0, which ends the body.
      if (text == nullptr || text->empty()) continue;
      bytes += text->size();
      texts.push_back(std::move(text));
    }
    if (texts.empty() && !ended) return ArmKeepalive();
    WriteTexts(std::move(texts), ended);
  }

  // `texts` as chunks (HTTP/1.1) or as they are, then the last chunk when `last`.
  void WriteTexts(std::vector<EventText> texts, bool last) {
    keepalive_.cancel();
    stream_writing_ = true;
    out_.clear();
    std::vector<std::size_t> heads;  // end of each text's chunk line in out_
    // For texts of 5 and 16 bytes out_ becomes "5\r\n10\r\n\r\n": heads are 3 and 7, and the line
    // break at 7 is shared by both chunks. With `last`, the final chunk's 5 bytes follow at 9.
    if (http_11_) {
      for (const EventText& text : texts) {
        char size[24];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", text->size());
        out_.append(size, static_cast<std::size_t>(n));
        heads.push_back(out_.size());
      }
      out_ += "\r\n";
      if (last) out_ += "0\r\n\r\n";
    }
    // out_ is complete: the buffers below point into it.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(texts.size() * 3 + 1);
    std::size_t head_start = 0;
    // Without texts the line break stands at 0, so the final chunk starts at 2 and is sent alone.
    const std::size_t crlf = http_11_ ? heads.empty() ? 0 : heads.back() : 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (http_11_) {
        buffers.emplace_back(out_.data() + head_start, heads[i] - head_start);
        head_start = heads[i];
      }
      buffers.emplace_back(texts[i]->data(), texts[i]->size());
      if (http_11_) buffers.emplace_back(out_.data() + crlf, 2);
    }
    if (http_11_ && last) buffers.emplace_back(out_.data() + crlf + 2, 5);
    // Moving the vector leaves the strings where they are, so the buffers stay valid, and the
    // member holds the texts until the write completes.
    out_texts_ = std::move(texts);
    Arm(server_.settings.write_timeout);
    asio::async_write(socket_, buffers, [self = shared_from_this(), last](const error_code& error, std::size_t) {
      self->stream_writing_ = false;
      std::vector<EventText>().swap(self->out_texts_);
      ReleaseText(&self->out_);
      if (self->state_ != State::kStreaming) return;
      self->deadline_.cancel();
      if (error || last) return self->Close();
      self->Pump();
    });
  }

  void ArmKeepalive() {
    keepalive_.expires_after(server_.settings.stream_keepalive);
    keepalive_.async_wait([self = shared_from_this()](const error_code& error) {
      // A write that started in the meantime is itself a sign of life. A line starting with a
      // colon is a comment in an event stream, which clients ignore.
      if (error || self->state_ != State::kStreaming || self->stream_writing_) return;
      const std::string comment = ": keepalive\n\n";
      self->WriteStream(self->http_11_ ? Chunk(comment) : comment, false);
    });
  }

  // For text that belongs to this connection: the head and the keepalives. `last` closes the
  // connection after the write, as a HEAD answer to a stream needs.
  void WriteStream(std::string bytes, bool last) {
    keepalive_.cancel();
    stream_writing_ = true;
    out_ = std::move(bytes);
    Arm(server_.settings.write_timeout);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), last](const error_code& error, std::size_t) {
                        self->stream_writing_ = false;
                        ReleaseText(&self->out_);
                        if (self->state_ != State::kStreaming) return;
                        self->deadline_.cancel();
                        if (error || last) return self->Close();
                        self->Pump();
                      });
  }

  // Gives a written buffer's memory back when it was large (a quiet stream should cost little).
  static void ReleaseText(std::string* text) {
    if (text->capacity() > 4096) {
      std::string().swap(*text);
    } else {
      text->clear();
    }
  }

  Impl& server_;
  tcp::socket socket_;
  // Must stay declared after socket_ and before the timers, since members are initialised in this
  // order and each uses the one before.
  const asio::any_io_executor strand_;
  const std::uint64_t id_;
  std::string remote_;

  State state_ = State::kWaiting;
  boost::beast::flat_buffer buffer_;
  std::optional<BeastRequestParser> parser_;
  HttpRequest request_;
  asio::steady_timer deadline_;
  asio::steady_timer keepalive_;
  bool keep_alive_ = true;
  bool http_11_ = true;
  bool head_only_ = false;
  bool stop_requested_ = false;
  std::string out_;  // the bytes being written, kept until the write completes
  std::vector<EventText> out_texts_;  // a stream's texts being written (out_ then holds their framing)
  // Shared by Drain and WatchPeer, which belong to different states; the contents are never looked
  // at.
  std::array<char, 512> scratch_{};
  std::size_t lingered_ = 0;

  std::shared_ptr<HttpEventSource> stream_;
  std::function<void()> on_end_;
  bool stream_writing_ = false;
};

void HttpServer::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](const error_code& error, tcp::socket socket) {
    if (stopping || error == asio::error::operation_aborted) return;
    if (error) {
      if (IsResourceShortage(error)) {
        // The waiting connection stays in the system's queue, so accepting again at once would
        // fail in a tight loop.
        Log(2, "[arbi-host] cannot accept a connection (" + error.message() + "); trying again in 100 ms");
        accept_retry.expires_after(std::chrono::milliseconds(100));
        accept_retry.async_wait([this](const error_code& e) {
          if (!e && !stopping) Accept();
        });
        return;
      }
      return Accept();
    }
    std::shared_ptr<Connection> connection;
    {
      // Registered before Start, so that Stop can find a connection that has not begun to read.
      port::MutexLock lock(mutex);
      connection = std::make_shared<Connection>(*this, std::move(socket), ++next_id);
      connections.emplace(next_id, connection);
    }
    // This handler runs on the acceptor's strand; the connection has to start on its own.
    asio::dispatch(connection->strand(), [connection] { connection->Start(); });
    Accept();
  });
}

HttpServer::HttpServer(const HttpRouter& router, HttpServerSettings settings, LogFn log)
    : impl_(std::make_unique<Impl>(router, std::move(settings), std::move(log))) {}

HttpServer::~HttpServer() { Stop(std::chrono::milliseconds(0)); }

// Tries the resolved addresses in turn and keeps the first that can be bound and listened on; on
// failure the error carries the last address's reason.
bool HttpServer::Listen(const std::string& host, int port, std::string* error) {
  error_code ec;
  tcp::resolver resolver(impl_->io);
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) {
    *error = "cannot resolve " + host + ": " + ec.message();
    return false;
  }
  std::string last = "no address";
  for (const auto& entry : endpoints) {
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(entry.endpoint().protocol(), ec);
    if (ec) {
      last = ec.message();
      continue;
    }
    // SO_REUSEADDR only: a port in TIME_WAIT may be taken again, a listening one never.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec.message();
      error_code ignored;
      // The next address needs a closed acceptor, since opening one that is already open fails.
      acceptor.close(ignored);
      continue;
    }
    // Asked from the socket, because port 0 lets the system choose one.
    port_ = acceptor.local_endpoint(ec).port();
    return true;
  }
  *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + last;
  return false;
}

void HttpServer::Start() {
  Impl& impl = *impl_;
  if (impl.started) return;
  impl.started = true;
  impl.work.emplace(impl.io.get_executor());
  impl.workers = std::make_unique<WorkerPool>(impl.settings.worker_threads);
  asio::post(impl.acceptor.get_executor(), [&impl] { impl.Accept(); });
  for (int i = 0; i < impl.settings.io_threads; ++i) {
    impl.io_threads.emplace_back([&impl] {
      // An exception from a handler leaves run(), which may simply be called again; a normal
      // return means the context was stopped or ran out of work.
      while (true) {
        try {
          impl.io.run();
          break;
        } catch (const std::exception& e) {
          impl.Log(3, std::string("[arbi-host] HTTP I/O thread: ") + e.what());
        }
      }
    });
  }
}

bool HttpServer::Stop(std::chrono::milliseconds grace) {
  Impl& impl = *impl_;
  // A second call returns true at once, without waiting for the first to finish.
  if (!impl.started || impl.stopping.exchange(true)) return true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  asio::post(impl.acceptor.get_executor(), [&impl] {
    error_code ignored;
    impl.acceptor.close(ignored);
    impl.accept_retry.cancel();
  });
  auto each_connection = [&impl](auto&& action) {
    // Strong pointers are collected under the lock and used after it, and each action runs on its
    // connection's strand, where the members may be touched.
    std::vector<std::shared_ptr<Connection>> open;
    {
      port::MutexLock lock(impl.mutex);
      for (auto& [id, weak] : impl.connections) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
    }
    for (auto& connection : open) asio::post(connection->strand(), [connection, action] { action(*connection); });
  };
  each_connection([](Connection& c) { c.BeginStop(); });
  while (connection_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The grace is over: what remains, streams included, is closed in the middle of its work.
  each_connection([](Connection& c) { c.Close(); });
  impl.work.reset();
  // The closes above are merely posted, so the I/O threads get up to 500 ms to run them before the
  // context stops.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (connection_count() > 0 && std::chrono::steady_clock::now() < settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl.io.stop();
  for (std::thread& thread : impl.io_threads) thread.join();
  impl.io_threads.clear();
  const auto left = deadline - std::chrono::steady_clock::now();
  const auto wait = left > std::chrono::milliseconds(0) ? std::chrono::duration_cast<std::chrono::milliseconds>(left)
                                                         : std::chrono::milliseconds(0);
  // Workers get what is left of the grace, but at least 100 ms: with a grace of 5000 ms of which
  // 1200 are used, about 3800 ms. False means a handler was still running and its thread was
  // detached.
  return impl.workers->Stop(std::max(wait, std::chrono::milliseconds(100)));
}

std::size_t HttpServer::connection_count() const {
  port::MutexLock lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace arbihost
