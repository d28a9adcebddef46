#include "platform/host/sse_publisher.h"

#include <atomic>

#include "platform/host/reply_json.h"
#include "platform/host/serve_metrics.h"
#include "plugin/host_interfaces/subscription.h"

namespace arbihost {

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

bool SseStream::Publish(std::string event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (queue_.size() >= max_queued_) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(event));
  changed_.notify_all();
  return true;
}

SseStream::Wait SseStream::Next(std::chrono::milliseconds timeout, std::string* event) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  if (closed_) return Wait::kClosed;
  if (queue_.empty()) return Wait::kIdle;
  *event = std::move(queue_.front());
  queue_.pop_front();
  return Wait::kEvent;
}

void SseStream::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  queue_.clear();
  changed_.notify_all();
}

bool SseStream::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::size_t SseStream::dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

bool SseStreams::Open(Entry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  std::size_t open = 0;
  for (const auto& stream : streams_) open += stream->closed() ? 0 : 1;
  if (open >= max_open_) return false;
  // Forget closed streams (their contexts stay: a subscription may still be pushing into them).
  std::erase_if(streams_, [](const std::shared_ptr<SseStream>& s) { return s->closed(); });
  auto stream = std::make_shared<SseStream>();
  auto context = host_.NewCallContext();
  ServeMetrics* metrics = metrics_;
  // Only the subscription's loop thread pushes; the atomic keeps a checker of threads content anyway.
  auto previous_push_ns = std::make_shared<std::atomic<int64_t>>(0);
  context->SetPublisher([stream, metrics, previous_push_ns](const char* topic, const char*, UnpackerInterface* reply) {
    if (stream->closed()) return kPushEndSubscription;
    const auto start = std::chrono::steady_clock::now();
    try {
      const std::size_t dropped_before = metrics != nullptr ? stream->dropped() : 0;
      const bool queued = stream->Publish(FormatSseEvent(
          "push", hostkit::ReplyToJson(reply).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      if (metrics != nullptr && queued) {
        const auto end = std::chrono::steady_clock::now();
        const int64_t start_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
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
  entry->context = context.get();
  streams_.push_back(std::move(stream));
  contexts_.push_back(std::move(context));
  return true;
}

void SseStreams::SetMetrics(ServeMetrics* metrics) {
  std::lock_guard<std::mutex> lock(mutex_);
  metrics_ = metrics;
}

void SseStreams::CloseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (const auto& stream : streams_) stream->Close();
}

std::size_t SseStreams::open_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t open = 0;
  for (const auto& stream : streams_) open += stream->closed() ? 0 : 1;
  return open;
}

}  // namespace arbihost
