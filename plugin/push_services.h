// The four push services: 9701 ArbitrageMonitor, 2803 CloseMonitor, 2804 CustomMonitor and the
// 2802 YieldCal service with its fixed reply. Each overrides only the cycle; the handler can be
// replaced (tests).
#pragma once

#include <mutex>

#include "custom_monitor/custom_monitor_handler.h"
#include "plugin/handlers.h"
#include "plugin/push_service.h"

// The 2804 error replies handed to CustomMonitorHandler.
const CustomMonitorErrorReplies& CustomMonitorErrors();

// The one ArbitrageMonitor lock of the process: at most one 9701 cycle computes at a time.
std::mutex& ArbitrageMonitorLock();

class ArbitragePushService final : public PushService {
 public:
  explicit ArbitragePushService(ArbitrageHandler handler = ArbitrageMonitorHandler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const ArbitrageHandler handler_;
  ArbitrageSubscription subscription_;  // used by this subscription's cycles, one at a time
};

class CloseMonitorPushService final : public PushService {
 public:
  CloseMonitorPushService();
  explicit CloseMonitorPushService(CloseMonitorHandlerFn handler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const CloseMonitorHandlerFn handler_;
};

class CustomMonitorPushService final : public PushService {
 public:
  CustomMonitorPushService();
  explicit CustomMonitorPushService(CustomMonitorHandlerFn handler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const CustomMonitorHandlerFn handler_;
};

class YieldCalPushService final : public PushService {
 public:
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;
};
