// The business-function handlers the push services call once per cycle: one request, one reply
// (the function's error reply when its monitor fails). 2803 and 2804 live with their monitors.
#pragma once

#include <cstdint>
#include <functional>

#include "arbitrage/arbitrage_subscription.h"
#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

class ScanCache;

// Handler shapes, as the push services call them.
// A 9701 handler also gets the state its subscription keeps between cycles (never null).
using ArbitrageHandler = std::function<int(ICallContext*, UnpackerInterface*, PackerInterface*, ArbitrageSubscription*)>;
// The same, also giving the version of the request's result (it moves when the reply changed).
using ArbitrageVersionedHandler = std::function<int(ICallContext*, UnpackerInterface*, PackerInterface*,
                                                    ArbitrageSubscription*, uint64_t* version)>;
using CloseMonitorHandlerFn = std::function<int(UnpackerInterface*, PackerInterface*)>;
using CustomMonitorHandlerFn = std::function<int(UnpackerInterface*, ICallContext*, PackerInterface*)>;

// 9701: the reply of the request through `scans` (the plug-in context's ScanCache in production: one
// computation per distinct request and change of its inputs, each row with first_seen and alive_ms). `reply` may be null;
// `subscription` may be null (a one-off request). Answers the monitor's result (0 success); on
// failure the reply holds only the 9701 error reply.
int ArbitrageMonitorHandler(ScanCache& scans, ICallContext* context, UnpackerInterface* request,
                            PackerInterface* reply, ArbitrageSubscription* subscription = nullptr);
// The same, also giving the version of the request's result.
int ArbitrageMonitorHandlerVersioned(ScanCache& scans, ICallContext* context, UnpackerInterface* request,
                                     PackerInterface* reply, ArbitrageSubscription* subscription, uint64_t* version);
