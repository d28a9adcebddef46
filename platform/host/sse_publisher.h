// Server-sent-events streams of the HTTP API: the subscription's pushes (from msgkit's loop
// thread) queued for the transport that writes them, and the set of streams with the call
// contexts their subscriptions were opened through.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/http_message.h"
#include "platform/host/shared_event_text.h"
#include "port/mutex.h"

namespace arbihost {

class ServeMetrics;

// One event of the stream: "event: NAME\ndata: DATA\n\n" (a DATA with line breaks is split into
// several data lines).
std::string FormatSseEvent(std::string_view name, std::string_view data);

class SseStream final : public HttpEventSource {
 public:
  // At most `max_queued` events wait for a slow reader; beyond that the oldest is dropped.
  explicit SseStream(std::size_t max_queued = 16) : max_queued_(max_queued) {}
  SseStream(const SseStream&) = delete;
  SseStream& operator=(const SseStream&) = delete;

  // Queues one formatted event (at the front with `first`). False when the stream is closed.
  bool Publish(std::string event, bool first = false);
  bool Publish(EventText event, bool first = false);
  // Queues a push that supersedes the push still waiting, if any (that one is dropped): a slow
  // reader gets the newest answer next, never a backlog of older ones. False when closed.
  bool PublishNewest(EventText event);
  Poll Next(EventText* text) override;
  // The same, as a copy of the text (for tools and tests).
  Poll Next(std::string* text);
  void SetWaker(std::function<void()> wake) override;
  // Any thread; wakes the transport, which then ends the stream. Later pushes are refused.
  void Close() override;
  bool closed();
  std::size_t dropped();
  // Events waiting (for tests).
  std::size_t queued();

 private:
  struct Queued {
    EventText text;
    bool superseded_by_next_push = false;
  };
  bool Queue(EventText event, bool first, bool newest);
  void Wake();

  const std::size_t max_queued_;
  port::Mutex mutex_;
  // A few events at most (a vector: an empty one holds no memory, unlike a deque).
  std::vector<Queued> queue_ ARBI_GUARDED_BY(mutex_);
  bool closed_ ARBI_GUARDED_BY(mutex_) = false;
  std::size_t dropped_ ARBI_GUARDED_BY(mutex_) = 0;
  std::shared_ptr<const std::function<void()>> waker_ ARBI_GUARDED_BY(mutex_);
};

// The open streams. A stream's call context must outlive its msgkit subscription, which ends at
// the first push after the stream closed (or at the plug-in's stop): the set keeps a context
// until its stream is closed and no subscription holds it any more (HostCallContext counts the
// references msgkit takes), and the rest until it is destroyed, after the plug-in stopped.
class SseStreams {
 public:
  explicit SseStreams(hostkit::Host& host, std::size_t max_open) : host_(host), max_open_(max_open) {}
  SseStreams(const SseStreams&) = delete;
  SseStreams& operator=(const SseStreams&) = delete;

  struct Entry {
    std::shared_ptr<SseStream> stream;
    hostkit::HostCallContext* context = nullptr;  // owned by the set
  };

  // A new stream whose context's publisher writes each push as a "push" event of Reply JSON (and
  // hands that JSON to `also` first, when given). Streams opened with the same non-empty
  // `share_key` (the function and its request) share the event text of equal replies. False when
  // `max_open` streams are open (or the set is closed).
  bool Open(Entry* entry, std::function<void(const std::string& reply_json)> also = {},
            const std::string& share_key = {});
  // Counts every push of the streams opened from now on (null: none); `metrics` outlives the set.
  void SetMetrics(ServeMetrics* metrics);
  // Closes every stream; later Open calls fail.
  void CloseAll();
  std::size_t open_count();
  // Contexts still kept (open streams, and closed ones a subscription still holds).
  std::size_t kept_count();
  std::size_t max_open() const { return max_open_; }
  // Requests whose streams share event texts now (for tests).
  std::size_t shared_text_slots() { return texts_.slot_count(); }

 private:
  struct Slot {
    std::shared_ptr<SseStream> stream;
    std::unique_ptr<hostkit::HostCallContext> context;
  };
  // Drops the slots whose stream is closed and whose context nobody holds.
  void Prune() ARBI_REQUIRES(mutex_);

  hostkit::Host& host_;
  const std::size_t max_open_;
  port::Mutex mutex_;
  std::vector<Slot> slots_ ARBI_GUARDED_BY(mutex_);
  bool closed_ ARBI_GUARDED_BY(mutex_) = false;
  ServeMetrics* metrics_ ARBI_GUARDED_BY(mutex_) = nullptr;
  SharedEventTexts texts_;
};

}  // namespace arbihost
