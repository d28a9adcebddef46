// Subscriber and publisher of one subscription (made by msgkit for each subscription).
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

struct ISubscriber {
  virtual const char* GetSubscriberId() = 0;
  // The decimal function number, for example "9701".
  virtual const char* GetTopic() = 0;
  // The subscription's request; belongs to the subscriber.
  virtual UnpackerInterface* GetRequest() = 0;
  virtual ICallContext* GetContext() = 0;

 protected:
  virtual ~ISubscriber() = default;
};

// What IPublisher::Push answers to msgkit: kPushEndSubscription says the subscriber is gone (or
// wants no more), and msgkit then ends that subscription (Stop, then join and release later).
// Any other value leaves the subscription running.
inline constexpr int kPushDelivered = 0;
inline constexpr int kPushEndSubscription = 1;

struct IPublisher {
  // Hands one reply to the subscriber `subscriber_id` of `topic`. The unpacker stays the caller's
  // and is valid only during the call. Called from the subscription's loop thread.
  virtual int Push(const char* topic, const char* subscriber_id, UnpackerInterface* reply) = 0;

 protected:
  virtual ~IPublisher() = default;
};
