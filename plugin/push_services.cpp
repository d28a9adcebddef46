/*
 * Runs the cycles of the four push services: each ServeOneCycle hands ServeReply a function
 * number, a callback that fills the reply and one that packs an error reply. Three services go
 * through a handler fixed at construction, built from the plugin context or passed in. The 9701
 * service also carries state from cycle to cycle: ServeOneCycle records the epoch, ticks and
 * version, and WaitBetweenCycles reads them to choose when the next cycle may start. Those fields
 * have no lock, so both methods must stay on the loop thread.
 */
#include "plugin/push_services.h"

#include <cstring>
#include <utility>

#include "close_monitor/close_monitor_handler.h"
#include "custom_monitor/custom_monitor_handler.h"
#include "plugin/error_reply.h"
#include "plugin/plugin_context.h"
#include "port/clock.h"
#include "runtime/quote_change_watcher.h"

const CustomMonitorErrorReplies& CustomMonitorErrors() {
  static const CustomMonitorErrorReplies errors{PackCustomMonitorParseErrorReply, PackCustomMonitorEvalErrorReply};
  return errors;
}

ArbitragePushService::ArbitragePushService(const PluginContext& plugin)
    : handler_([scans = plugin.scans](ICallContext* context, UnpackerInterface* request,
                                                      PackerInterface* reply, ArbitrageSubscription* subscription,
                                                      uint64_t* version) {
        return ArbitrageMonitorHandlerVersioned(*scans, context, request, reply, subscription, version);
      }),
      watcher_(*plugin.quote_changes) {}

// The adapter reports version 0 each time, which equals pushed_version_ once something was pushed,
// so a changed result alone never makes a cycle due.
ArbitragePushService::ArbitragePushService(ArbitrageHandler handler, QuoteChangeWatcher& watcher)
    : handler_([handler = std::move(handler)](ICallContext* context, UnpackerInterface* request,
                                              PackerInterface* reply, ArbitrageSubscription* subscription,
                                              uint64_t* version) {
        *version = 0;
        return handler(context, request, reply, subscription);
      }),
      watcher_(watcher) {}

ArbitragePushService::ArbitragePushService(ArbitrageVersionedHandler handler, QuoteChangeWatcher& watcher)
    : handler_(std::move(handler)), watcher_(watcher) {}

// mode_read_ is set before the null check, so a missing request settles on the defaults for good.
void ArbitragePushService::ReadPushMode(ISubscriber* subscriber) {
  mode_read_ = true;
  UnpackerInterface* request = subscriber == nullptr ? nullptr : subscriber->GetRequest();
  if (request == nullptr) return;
  const char* mode = request->GetStr("push_mode");
  on_change_ = mode != nullptr && std::strcmp(mode, "change") == 0;
  if (request->GetStr("min_interval_ms") != nullptr) {
    const int interval = request->GetInt("min_interval_ms");
    // WaitBetweenCycles casts this to uint32_t, where -1 would turn into 4294967295 ms, hence the
    // floor of 0.
    min_interval_ms_ = interval < 0 ? 0 : interval;
  }
}

int ArbitragePushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  if (!mode_read_) ReadPushMode(subscriber);
  if (!on_change_) {
    return ServeReply(
        publisher, subscriber, "9701",
        [this](ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
          uint64_t version = 0;
          handler_(context, request, reply, &subscription_, &version);
        },
        PackArbitrageErrorReply, nullptr);
  }
  // The epoch before computing: a change during the cycle wakes the next one.
  seen_epoch_ = watcher_.Epoch();
  last_cycle_tick_ = port::TickCountMs();
  uint64_t version = 0;
  // Set by the error callback and read by the push test below, so an error reply counts as due
  // even when the version has not moved.
  bool failed = false;
  return ServeReply(
      publisher, subscriber, "9701",
      [this, &version](ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
        handler_(context, request, reply, &subscription_, &version);
      },
      [&failed](PackerInterface* reply) {
        failed = true;
        PackArbitrageErrorReply(reply);
      },
      nullptr,
      [&, this] {
        const uint32_t now = port::TickCountMs();
        // With version 7 pushed and a sleep of 1000 ms, a cycle 400 ms later that yields 7 again
        // is held back, while 8 is due at once. The unsigned difference survives tick wraparound:
        // from 4294967290 to 4 is 10 ms.
        const bool due = !pushed_once_ || failed || version != pushed_version_ ||
                         now - last_push_tick_ >= static_cast<uint32_t>(ChooseSleepMs(subscriber->GetRequest()));
        if (due) {
          pushed_once_ = true;
          pushed_version_ = version;
          last_push_tick_ = now;
        }
        return due;
      });
}

// For sleep_ms 1000 and a min interval of 50, with cycle and push at tick 0, a change at tick 20
// waits 30 ms more and lets the next cycle start at 50; without a change it starts at 1000.
void ArbitragePushService::WaitBetweenCycles(int sleep_ms) {
  if (!on_change_ || HasTestSleeper()) {
    PushService::WaitBetweenCycles(sleep_ms);
    return;
  }
  QuoteChangeWatcher& watcher = watcher_;
  auto stopped = [this] { return !running(); };
  for (;;) {
    if (!running()) return;
    const uint32_t now = port::TickCountMs();
    const uint32_t since_push = now - last_push_tick_;
    if (since_push >= static_cast<uint32_t>(sleep_ms)) return;  // due for the SleepMs push
    const int64_t to_deadline = static_cast<int64_t>(sleep_ms) - since_push;
    if (watcher.Epoch() != seen_epoch_) {
      // Changed: not sooner than min_interval_ms after the last cycle began.
      const uint32_t since_cycle = now - last_cycle_tick_;
      if (since_cycle >= static_cast<uint32_t>(min_interval_ms_)) return;
      const int64_t rest = static_cast<int64_t>(min_interval_ms_) - since_cycle;
      // The shorter wait wins, so a min interval above sleep_ms cannot delay the periodic push;
      // the loop then rechecks everything.
      watcher.WaitFor(rest < to_deadline ? rest : to_deadline, stopped);
      continue;
    }
    watcher.WaitForChange(seen_epoch_, to_deadline, stopped);
  }
}

// The base class is stopped first, because a waiter woken while running() still holds would go
// back to waiting.
int ArbitragePushService::Stop() {
  const int rc = PushService::Stop();
  watcher_.Wake();
  return rc;
}

CloseMonitorPushService::CloseMonitorPushService(const PluginContext& plugin)
    : handler_([parts = plugin.ForMonitors()](UnpackerInterface* request, PackerInterface* reply) {
        return CloseMonitorHandler(parts, request, reply, PackCloseMonitorFailureReply);
      }) {}
CloseMonitorPushService::CloseMonitorPushService(CloseMonitorHandlerFn handler) : handler_(std::move(handler)) {}

int CloseMonitorPushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  return ServeReply(
      publisher, subscriber, "2803",
      [this](ICallContext*, UnpackerInterface* request, PackerInterface* reply) { handler_(request, reply); },
      PackCloseMonitorErrorReply, nullptr);
}

CustomMonitorPushService::CustomMonitorPushService(const PluginContext& plugin)
    : handler_([parts = plugin.ForMonitors()](UnpackerInterface* request, ICallContext* context,
                                              PackerInterface* reply) {
        return CustomMonitorHandler(parts, request, context, reply, CustomMonitorErrors());
      }) {}
CustomMonitorPushService::CustomMonitorPushService(CustomMonitorHandlerFn handler) : handler_(std::move(handler)) {}

// The lambda reorders the arguments, as this handler takes the request before the context; the
// error packer is wrapped because it needs a second argument that ServeReply does not supply.
int CustomMonitorPushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  return ServeReply(
      publisher, subscriber, "2804",
      [this](ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
        handler_(request, context, reply);
      },
      [](PackerInterface* reply) { PackCustomMonitorParseErrorReply(reply, nullptr); }, nullptr);
}

int YieldCalPushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  return ServeReply(
      publisher, subscriber, "2802",
      [](ICallContext*, UnpackerInterface*, PackerInterface* reply) { PackYieldCalReply(reply); }, PackYieldCalReply,
      nullptr);
}
