// The four push services: 9701 ArbitrageMonitor, 2803 CloseMonitor, 2804 CustomMonitor and the
// 2802 YieldCal service with its fixed reply. Each overrides only the cycle; the handler can be
// replaced (tests).
#pragma once

#include <mutex>

#include "custom_monitor/custom_monitor_handler.h"
#include "plugin/handlers.h"
#include "plugin/push_service.h"

class QuoteChangeWatcher;
struct PluginContext;

// The 2804 error replies handed to CustomMonitorHandler.
const CustomMonitorErrorReplies& CustomMonitorErrors();

// 9701. With the request field push_mode=change the subscription is also pushed as soon as its
// result changes: each quote-table change wakes it (at most once per min_interval_ms, default 50),
// a reply equal to the last pushed one is not pushed again, and one is pushed at least every SleepMs.
class ArbitragePushService final : public PushService {
 public:
  static constexpr int kDefaultMinIntervalMs = 50;

  // The 9701 handler through `plugin`'s scan cache, woken by its quote change watcher.
  explicit ArbitragePushService(const PluginContext& plugin);
  // A handler without result versions: with push_mode=change only the SleepMs pushes then.
  // `watcher` (not owned) wakes push_mode=change subscriptions.
  ArbitragePushService(ArbitrageHandler handler, QuoteChangeWatcher& watcher);
  // `handler` also gives the version of the result (it moves when the reply changed).
  ArbitragePushService(ArbitrageVersionedHandler handler, QuoteChangeWatcher& watcher);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;
  int Stop() override;

 protected:
  void WaitBetweenCycles(int sleep_ms) override;

 private:
  void ReadPushMode(ISubscriber* subscriber);

  const ArbitrageVersionedHandler handler_;
  QuoteChangeWatcher& watcher_;
  // The loop thread's own.
  bool mode_read_ = false;
  bool on_change_ = false;
  int min_interval_ms_ = kDefaultMinIntervalMs;
  bool pushed_once_ = false;
  uint64_t pushed_version_ = 0;
  uint32_t last_push_tick_ = 0;
  uint32_t last_cycle_tick_ = 0;
  uint64_t seen_epoch_ = 0;
  ArbitrageSubscription subscription_;  // used by this subscription's cycles, one at a time
};

class CloseMonitorPushService final : public PushService {
 public:
  // The 2803 handler over `plugin`'s parts.
  explicit CloseMonitorPushService(const PluginContext& plugin);
  explicit CloseMonitorPushService(CloseMonitorHandlerFn handler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const CloseMonitorHandlerFn handler_;
};

class CustomMonitorPushService final : public PushService {
 public:
  // The 2804 handler over `plugin`'s parts.
  explicit CustomMonitorPushService(const PluginContext& plugin);
  explicit CustomMonitorPushService(CustomMonitorHandlerFn handler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const CustomMonitorHandlerFn handler_;
};

class YieldCalPushService final : public PushService {
 public:
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;
};
