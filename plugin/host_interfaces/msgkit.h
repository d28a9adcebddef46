// The middleware's bases (msgkit): push services, their providers, the container and the broker,
// and the signatures of msgkit's exports.
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/pack.h"
#include "plugin/host_interfaces/subscription.h"

namespace vqx {

// One subscription's worker. msgkit calls Bind, then RunLoop on a thread of its own; Stop comes
// from another thread and makes RunLoop return without starting another cycle.
struct IPushService : IKnown {
  virtual int Bind(IPublisher* publisher, ISubscriber* subscriber) = 0;
  virtual int RunLoop() = 0;
  virtual int Stop() = 0;
};

// Makes a push service for each new subscription of the function it is registered under.
struct IServiceProvider : IKnown {
  // A new push service with reference count 0; msgkit adds the reference it keeps.
  virtual IPushService* CreatePushService() = 0;
};

struct IPushServiceContainer : IKnown {
  // Registers `provider` under the decimal function number `name` (adds a reference).
  virtual int RegisterProvider(const char* name, IServiceProvider* provider) = 0;
  // The provider under `name`, or null.
  virtual IServiceProvider* FindProvider(const char* name) = 0;
};

struct IBroker : IKnown {
  virtual int SetServiceContainer(IPushServiceContainer* container) = 0;
  // Opens a subscription of `function_no` for the caller of `context` (pushes go to the context's
  // publisher). The request is copied. Answers 0 and writes the subscriber id into `answer`
  // (field "subscriber_id") when the answer packer is given; non-zero when no provider serves the
  // function or the context gives no publisher. The host keeps `context` (and its publisher)
  // alive until the subscription has ended; it ends one by Unsubscribe or by answering a push
  // with kPushEndSubscription (subscription.h).
  virtual int Subscribe(ICallContext* context, int function_no, UnpackerInterface* request,
                        PackerInterface* answer) = 0;
  // Ends one subscription: Stop, wait for its loop, release its push service. 0, or -1 if unknown.
  virtual int Unsubscribe(const char* subscriber_id) = 0;
  // Ends every subscription; answers how many were ended.
  virtual int UnsubscribeAll() = 0;
};

}  // namespace vqx

extern "C" {
using NewBrokerFn = vqx::IBroker* (*)(int reserved);
using NewPushServiceContainerFn = vqx::IPushServiceContainer* (*)(vqx::IBroker* broker);
using BizFunctionProxyFn = int (*)(ICallContext* context, int function_no, UnpackerInterface* request,
                                   PackerInterface* answer, vqx::IBroker* broker);
// The function numbers with a registered provider in the process, ascending: writes at most
// `capacity` into `numbers` and answers how many there are.
using ListPushServiceFunctionsFn = int (*)(int* numbers, int capacity);
}
