#include "plugin/push_service.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "plugin/request_dump.h"
#include "plugin/subscription_check.h"
#include "port/clock.h"
#include "runtime/qz_log.h"

namespace {

const char* TopicOf(ISubscriber* subscriber) {
  const char* topic = subscriber == nullptr ? nullptr : subscriber->GetTopic();
  return topic == nullptr ? "" : topic;
}

const char* IdOf(ISubscriber* subscriber) {
  const char* id = subscriber == nullptr ? nullptr : subscriber->GetSubscriberId();
  return id == nullptr ? "" : id;
}

}  // namespace

PushService::PushService() = default;

PushService::~PushService() { running_.store(false); }

int PushService::QueryInterface(const char*, IKnown** out) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

int PushService::AddRef() { return refs_.Add(); }

int PushService::Release() {
  return refs_.Release([this] { delete this; });
}

int PushService::Bind(IPublisher* publisher, ISubscriber* subscriber) {
  publisher_ = publisher;
  subscriber_ = subscriber;
  return 0;
}

int PushService::ChooseSleepMs(UnpackerInterface* request) {
  const int requested = request == nullptr ? 0 : request->GetInt("SleepMs");
  // Requests above the maximum are refused before they open (subscription_check.h); this bound only
  // keeps a loop reached another way from sleeping for days.
  if (requested > kMaxSleepMs) return kMaxSleepMs;
  return requested < kMinSleepMs ? kMinSleepMs : requested;
}

int PushService::RunLoop() {
  UnpackerInterface* request = subscriber_ == nullptr ? nullptr : subscriber_->GetRequest();
  const int sleep_ms = ChooseSleepMs(request);
  thread_id_.store(static_cast<uint32_t>(gettid()));
  const int thread = static_cast<int>(thread_id_.load());
  const std::string dump = DumpRequest(request);
  CQZLog* log = CQZLog::Instance();
  // The parameters once, at Info; each cycle then writes one line, at Debug, so that a busy server's
  // log at Info does not grow with every push of every subscriber.
  qzWriteInfo(log, "订阅主题[%s][%d]的订阅参数:%s", TopicOf(subscriber_), thread, dump.c_str());
  // running_ is true from creation; it is not set again here, so a Stop that came before the
  // loop started is not lost.
  while (running_.load()) {
    // The clock is read only when the Debug line that shows the time is written.
    const bool timed = log->Enabled(CQZLog::kDebug);
    const int64_t frequency = timed ? port::PerformanceFrequency() : 1;
    const int64_t start = timed ? port::PerformanceCounter() : 0;
    try {
      ServeOneCycle(publisher_, subscriber_);
    } catch (const std::exception& e) {
      qzWriteError(log, "[PushService::RunLoop]topic[%s] cycle failed: %s", TopicOf(subscriber_), e.what());
    } catch (...) {
      qzWriteError(log, "[PushService::RunLoop]topic[%s] cycle failed", TopicOf(subscriber_));
    }
    if (timed) {
      const int64_t end = port::PerformanceCounter();
      const double elapsed = static_cast<double>(end - start) * 1000.0 / static_cast<double>(frequency);
      qzWriteDebug(log, "订阅主题[%s]订阅者ID[%s]线程[%d]业务处理耗时：%.3f ms", TopicOf(subscriber_), IdOf(subscriber_),
                   thread, elapsed);
    }
    WaitBetweenCycles(sleep_ms);
  }
  return 0;
}

void PushService::SleepBetweenCycles(int sleep_ms) {
  if (sleeper_) {
    sleeper_(sleep_ms);
    return;
  }
  port::MutexLock lock(wake_mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleep_ms);
  while (running_.load() && wake_.WaitUntil(wake_mutex_, deadline)) {
  }
}

int PushService::Stop() {
  {
    port::MutexLock lock(wake_mutex_);
    running_.store(false);
  }
  wake_.NotifyAll();
  qzWriteDebug(CQZLog::Instance(), "订阅主题[%s]线程[%d]结束!", TopicOf(subscriber_),
               static_cast<int>(thread_id_.load()));
  return 0;
}

int PushService::ServeReply(IPublisher* publisher, ISubscriber* subscriber, const char* topic, const ReplyFn& produce,
                            const FailureFn& on_failure, port::Mutex* lock,
                            const std::function<bool()>& should_push) {
  CQZLog* log = CQZLog::Instance();
  ICallContext* context = subscriber == nullptr ? nullptr : subscriber->GetContext();
  IPackService* packs = context == nullptr ? nullptr : context->GetPackService();
  PackerInterface* packer = packs == nullptr ? nullptr : packs->GetPacker(2);
  if (packer == nullptr) {
    qzWriteError(log, "[PushService::ServeOneCycle]topic[%s] no packer from the call context", TopicOf(subscriber));
    return -1;
  }
  UnpackerInterface* request = subscriber->GetRequest();
  {
    // Taken only when given: a lock the analysis cannot follow, and nothing here is guarded by it.
    std::unique_lock<port::Mutex> guard;
    if (lock != nullptr) guard = std::unique_lock<port::Mutex>(*lock);
    try {
      produce(context, request, packer);
    } catch (const std::exception& e) {
      qzWriteError(log, "[PushService::ServeOneCycle]topic[%s] handler failed: %s", TopicOf(subscriber), e.what());
      on_failure(packer);
    } catch (...) {
      qzWriteError(log, "[PushService::ServeOneCycle]topic[%s] handler failed", TopicOf(subscriber));
      on_failure(packer);
    }
    packer->EndPack();
  }
  if (publisher != nullptr && (!should_push || should_push())) publisher->Push(topic, IdOf(subscriber), packer->UnPack());
  packer->FreeMem(packer->GetPackBuf());
  packer->Release();
  return 0;
}
