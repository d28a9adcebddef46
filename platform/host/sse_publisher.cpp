/*
 * Turns each push of a subscription into server-sent event text and queues it for the transport
 * that writes it. SseStreams::Open gives a new stream a call context whose publisher runs at each
 * push: it makes the event text, or takes it from the slot shared by streams of one key, and
 * queues it with PublishNewest. The transport is told through the waker and takes events out with
 * Next. Closing a stream empties its queue at once, while its context stays until no subscription
 * refers to it and Prune removes it.
 */
#include "platform/host/sse_publisher.h"

#include <atomic>

#include "platform/host/reply_json.h"
#include "platform/pack/pack_reader.h"
#include "platform/host/serve_metrics.h"
#include "plugin/host_interfaces/subscription.h"
#include "port/mutex.h"

namespace arbihost {

// Each line break in `data` starts a new data line: "a\nb" becomes "data: a" and "data: b". Empty
// `data` still gives one empty data line, and the blank line at the end closes the event.
std::string FormatSseEvent(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out += name;
  out += '\n';
  std::size_t start = 0;
  while (true) {
    const std::size_t end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

bool SseStream::Publish(std::string event, bool first) {
  return Queue(std::make_shared<const std::string>(std::move(event)), first, false);
}

bool SseStream::Publish(EventText event, bool first) { return Queue(std::move(event), first, false); }

bool SseStream::PublishNewest(EventText event) { return Queue(std::move(event), false, true); }

bool SseStream::Queue(EventText event, bool first, bool newest) {
  {
    port::MutexLock lock(mutex_);
    if (closed_) return false;
    // Superseded pushes go before the limit is checked, so a new push takes the old one's place
    // and costs no other event: with 16 waiting, one of them a push, 15 remain and the front is
    // kept.
    if (newest) {
      dropped_ += std::erase_if(queue_, [](const Queued& queued) { return queued.superseded_by_next_push; });
    }
    if (queue_.size() >= max_queued_) {
      queue_.erase(queue_.begin());
      ++dropped_;
    }
    Queued queued{std::move(event), newest};
    if (first) {
      queue_.insert(queue_.begin(), std::move(queued));
    } else {
      queue_.push_back(std::move(queued));
    }
  }
  // Called after the lock is released, since Wake takes mutex_ itself.
  Wake();
  return true;
}

HttpEventSource::Poll SseStream::Next(EventText* text) {
  port::MutexLock lock(mutex_);
  if (closed_) return Poll::kEnded;
  if (queue_.empty()) return Poll::kIdle;
  *text = std::move(queue_.front().text);
  queue_.erase(queue_.begin());
  if (queue_.empty()) std::vector<Queued>().swap(queue_);  // a quiet stream keeps no block
  return Poll::kText;
}

HttpEventSource::Poll SseStream::Next(std::string* text) {
  EventText shared;
  const Poll poll = Next(&shared);
  if (poll == Poll::kText) *text = shared != nullptr ? *shared : std::string();
  return poll;
}

std::size_t SseStream::queued() {
  port::MutexLock lock(mutex_);
  return queue_.size();
}

void SseStream::SetWaker(std::function<void()> wake) {
  bool closed = false;
  {
    port::MutexLock lock(mutex_);
    closed = closed_;
    if (!closed) waker_ = std::make_shared<const std::function<void()>>(std::move(wake));
  }
  // Wakes at once, so that events queued before the waker was set are noticed. `wake` is moved
  // from only when the stream is open, so the closed branch can still call it.
  if (!closed) {
    Wake();
  } else if (wake) {
    wake();  // once, never kept: a closed stream may outlive the transport the waker belongs to
  }
}

void SseStream::Wake() {
  // A copy of the pointer is called outside the lock: the waker may come back into the stream, and
  // Close may let go of waker_ meanwhile without destroying the function being run.
  std::shared_ptr<const std::function<void()>> wake;
  {
    port::MutexLock lock(mutex_);
    wake = waker_;
  }
  if (wake && *wake) (*wake)();
}

void SseStream::Close() {
  std::shared_ptr<const std::function<void()>> wake;
  {
    port::MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    std::vector<Queued>().swap(queue_);
    // The last wake: the waker (which holds the transport's executor) is let go here, while the
    // transport still runs, not when the stream itself goes, perhaps after the transport.
    wake = std::move(waker_);
  }
  if (wake && *wake) (*wake)();
}

bool SseStream::closed() {
  port::MutexLock lock(mutex_);
  return closed_;
}

std::size_t SseStream::dropped() {
  port::MutexLock lock(mutex_);
  return dropped_;
}

void SseStreams::Prune() {
  // A closed stream alone is not enough: its subscription may still call the context's publisher,
  // which must exist to answer kPushEndSubscription.
  std::erase_if(slots_, [](const Slot& slot) { return slot.stream->closed() && slot.context->references() <= 0; });
}

bool SseStreams::Open(Entry* entry, std::function<void(const std::string& reply_json)> also,
                      const std::string& share_key) {
  port::MutexLock lock(mutex_);
  if (closed_) return false;
  Prune();
  std::size_t open = 0;
  // Closed streams that are kept for their contexts do not count against max_open_.
  for (const Slot& slot : slots_) open += slot.stream->closed() ? 0 : 1;
  if (open >= max_open_) return false;
  auto stream = std::make_shared<SseStream>();
  auto context = host_.NewCallContext();
  // The publisher holds the stream weakly: a context kept after its stream is gone holds nothing.
  std::weak_ptr<SseStream> weak = stream;
  ServeMetrics* metrics = metrics_;
  // Only the subscription's loop thread pushes; the atomic keeps a checker of threads content anyway.
  auto previous_push_ns = std::make_shared<std::atomic<int64_t>>(0);
  // The size of the stream's last event and a little more: the next one is written without regrowing.
  auto expected_size = std::make_shared<std::atomic<std::size_t>>(4096);
  // The publisher's copy of this pointer keeps the slot alive, as texts_ holds it only weakly.
  std::shared_ptr<SharedEventTexts::Slot> shared = share_key.empty() ? nullptr : texts_.SlotFor(share_key);
  context->SetPublisher([weak, metrics, previous_push_ns, expected_size, shared, also = std::move(also)](
                            const char* topic, const char*, UnpackerInterface* reply) {
    const std::shared_ptr<SseStream> stream = weak.lock();
    if (stream == nullptr || stream->closed()) return kPushEndSubscription;
    const auto start = std::chrono::steady_clock::now();
    try {
      const std::size_t dropped_before = metrics != nullptr ? stream->dropped() : 0;
      // The event written in one buffer: Reply JSON text has no line break, so it is one data line.
      static constexpr std::string_view kHead = "event: push\ndata: ";
      static constexpr std::string_view kTail = "\n\n";
      auto make = [&] {
        std::string event;
        event.reserve(expected_size->load(std::memory_order_relaxed));
        event += kHead;
        hostkit::AppendReplyJsonText(reply, &event);
        event += kTail;
        // One eighth to spare: after an event of 8000 bytes the next one reserves 9000.
        expected_size->store(event.size() + event.size() / 8, std::memory_order_relaxed);
        return event;
      };
      EventText event;
      if (shared != nullptr) {
        // A reply that is no PackReader gives an empty pack, for which TextFor makes a fresh text
        // each time.
        const auto* pack = dynamic_cast<arbi::pack::PackReader*>(reply);
        event = shared->TextFor(pack != nullptr ? pack->bytes() : std::string_view(), make);
      } else {
        event = std::make_shared<const std::string>(make());
      }
      // Must come before PublishNewest, which takes `event` by move. The head and tail are cut
      // off, so `also` gets the JSON alone.
      if (also) also(event->substr(kHead.size(), event->size() - kHead.size() - kTail.size()));
      const bool queued = stream->PublishNewest(std::move(event));
      if (metrics != nullptr && queued) {
        const auto end = std::chrono::steady_clock::now();
        const int64_t start_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        // The interval runs from the start of one push to the start of the next; the first push
        // finds 0 here and reports -1.
        const int64_t previous = previous_push_ns->exchange(start_ns);
        const std::string function = topic != nullptr ? topic : "";
        metrics->OnPush(function, std::chrono::duration<double>(end - start).count(),
                        previous == 0 ? -1.0 : static_cast<double>(start_ns - previous) / 1e9);
        const std::size_t dropped = stream->dropped() - dropped_before;
        if (dropped > 0) metrics->OnDropped(function, dropped);
      }
      return queued ? kPushDelivered : kPushEndSubscription;
    } catch (...) {
      return kPushDelivered;  // a reply that cannot be shown is skipped; the subscription goes on
    }
  });
  entry->stream = stream;
  // The raw pointer is taken before the context moves into slots_; the move changes the owner, not
  // the object's address.
  entry->context = context.get();
  slots_.push_back(Slot{std::move(stream), std::move(context)});
  return true;
}

void SseStreams::SetMetrics(ServeMetrics* metrics) {
  port::MutexLock lock(mutex_);
  metrics_ = metrics;
}

void SseStreams::CloseAll() {
  port::MutexLock lock(mutex_);
  closed_ = true;
  // Wakers run here while the set's mutex_ is held, so they must not call back into the set.
  for (const Slot& slot : slots_) slot.stream->Close();
}

std::size_t SseStreams::open_count() {
  port::MutexLock lock(mutex_);
  std::size_t open = 0;
  for (const Slot& slot : slots_) open += slot.stream->closed() ? 0 : 1;
  return open;
}

std::size_t SseStreams::kept_count() {
  port::MutexLock lock(mutex_);
  Prune();
  return slots_.size();
}

}  // namespace arbihost
