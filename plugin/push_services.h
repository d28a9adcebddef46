// The four push services: 9701 ArbitrageMonitor, 2803 CloseMonitor, 2804 CustomMonitor and the
// 2802 YieldCal service with its fixed reply. Each overrides only the cycle; the handler can be
// replaced (tests).
#pragma once

#include <mutex>

#include "plugin/handlers.h"
#include "plugin/push_service.h"

class ArbitragePushService final : public PushService {
 public:
  explicit ArbitragePushService(ArbitrageHandler handler = ArbitrageMonitorHandler);
  int ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) override;

 private:
  const ArbitrageHandler handler_;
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
