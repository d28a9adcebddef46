// The call context that comes with every business call: the pack service, the messaging factory,
// a synchronous send to another business function, and the publisher of a subscription.
#pragma once

#include "plugin/host_interfaces/iknown.h"
#include "plugin/host_interfaces/pack.h"

struct IPublisher;

// One numbered item of a host message: an int or a raw byte block.
struct IMessageItem {
  virtual void SetInt(int value) = 0;
  virtual void SetRawData(const void* data, int length) = 0;
  virtual int GetInt() = 0;
  // The bytes belong to the message; null and *length 0 when the item holds none.
  virtual const void* GetRawData(int* length) = 0;

 protected:
  virtual ~IMessageItem() = default;
};

// A host message: items by number (3 and 5 address the request, 7 is the return code, 8 the pack).
struct IMessage {
  // The item numbered `number`, created empty on first use; never null for 0 <= number < 64.
  virtual IMessageItem* GetItem(int number) = 0;
  virtual int Release() = 0;

 protected:
  virtual ~IMessage() = default;
};

struct IMessageFactory {
  // A new message, or null; the caller releases it.
  virtual IMessage* GetMessage() = 0;

 protected:
  virtual ~IMessageFactory() = default;
};

// Send results of ICallContext::SendBizMsg.
inline constexpr int kSendOk = 0;
inline constexpr int kSendTimeout = -2;

struct ICallContext : IKnown {
  virtual IPackService* GetPackService() = 0;
  virtual IMessageFactory* GetMessageFactory() = 0;
  // Sends `request` to the function it names and waits at most timeout_ms for the answer.
  // 0: *answer holds the answer (the caller releases it); kSendTimeout: no answer in time;
  // other: failed. The request stays the caller's.
  virtual int SendBizMsg(IMessage* request, IMessage** answer, int timeout_ms) = 0;
  // Where the pushes of a subscription opened by this call go; null when the caller cannot
  // receive pushes. The publisher lives at least as long as the subscription.
  virtual IPublisher* GetPublisher() = 0;
};
