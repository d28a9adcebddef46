#include "plugin/push_services.h"

#include <utility>

#include "close_monitor/close_monitor_handler.h"
#include "custom_monitor/custom_monitor_handler.h"
#include "plugin/error_reply.h"

const CustomMonitorErrorReplies& CustomMonitorErrors() {
  static const CustomMonitorErrorReplies errors{PackCustomMonitorParseErrorReply, PackCustomMonitorEvalErrorReply};
  return errors;
}

std::mutex& ArbitrageMonitorLock() {
  static std::mutex lock;
  return lock;
}

ArbitragePushService::ArbitragePushService(ArbitrageHandler handler) : handler_(std::move(handler)) {}

int ArbitragePushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  return ServeReply(
      publisher, subscriber, "9701",
      [this](ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
        handler_(context, request, reply, &subscription_);
      },
      PackArbitrageErrorReply, &ArbitrageMonitorLock());
}

CloseMonitorPushService::CloseMonitorPushService()
    : handler_([](UnpackerInterface* request, PackerInterface* reply) {
        return CloseMonitorHandler(request, reply, PackCloseMonitorFailureReply);
      }) {}
CloseMonitorPushService::CloseMonitorPushService(CloseMonitorHandlerFn handler) : handler_(std::move(handler)) {}

int CloseMonitorPushService::ServeOneCycle(IPublisher* publisher, ISubscriber* subscriber) {
  return ServeReply(
      publisher, subscriber, "2803",
      [this](ICallContext*, UnpackerInterface* request, PackerInterface* reply) { handler_(request, reply); },
      PackCloseMonitorErrorReply, nullptr);
}

CustomMonitorPushService::CustomMonitorPushService()
    : handler_([](UnpackerInterface* request, ICallContext* context, PackerInterface* reply) {
        return CustomMonitorHandler(request, context, reply, CustomMonitorErrors());
      }) {}
CustomMonitorPushService::CustomMonitorPushService(CustomMonitorHandlerFn handler) : handler_(std::move(handler)) {}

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
