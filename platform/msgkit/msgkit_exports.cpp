// The exports of libmsgkit.so.
#include "platform/msgkit/broker.h"
#include "platform/msgkit/push_service_container.h"

#define MSGKIT_EXPORT extern "C" __attribute__((visibility("default")))

// A new broker with reference count 0 (the caller adds its reference).
MSGKIT_EXPORT vqx::IBroker* NewBroker(int /*reserved*/) {
  try {
    return new msgkit::Broker();
  } catch (...) {
    return nullptr;
  }
}

// A new, empty container with reference count 0. It does not hold the broker.
MSGKIT_EXPORT vqx::IPushServiceContainer* NewPushServiceContainer(vqx::IBroker* /*broker*/) {
  try {
    return new msgkit::PushServiceContainer();
  } catch (...) {
    return nullptr;
  }
}

// Opens a subscription of `function_no` for the caller of `context` (see Broker::Subscribe).
// -1 without a broker.
MSGKIT_EXPORT int BizFunctionProxy(ICallContext* context, int function_no, UnpackerInterface* request,
                                   PackerInterface* answer, vqx::IBroker* broker) {
  if (broker == nullptr) return msgkit::kNoProvider;
  try {
    return broker->Subscribe(context, function_no, request, answer);
  } catch (...) {
    return msgkit::kStartFailed;
  }
}

// The function numbers with a registered push-service provider, process-wide (see
// PushServiceContainer::ListFunctions): at most `capacity` written, the count answered.
MSGKIT_EXPORT int ListPushServiceFunctions(int* numbers, int capacity) {
  try {
    return msgkit::PushServiceContainer::ListFunctions(numbers, capacity);
  } catch (...) {
    return 0;
  }
}
