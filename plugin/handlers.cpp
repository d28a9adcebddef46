/*
 * Answers 9701 requests through the scan cache, which receives RunMonitor as the computation to
 * run. The plain handler is the versioned one with no place for a version.
 */
#include "plugin/handlers.h"

#include "arbitrage/scan_cache.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "plugin/error_reply.h"

namespace {

int RunMonitor(CStockOptionArbiMonitor& monitor, ICallContext* context, UnpackerInterface* request,
               PackerInterface* reply, ArbitrageSubscription* subscription) {
  const int result = monitor.arbitrageMonitor(context, request, reply, subscription);
  // The monitor may have packed some rows before failing; the error reply restarts the pack and so
  // removes them.
  if (result != 0) PackArbitrageErrorReply(reply);
  return result;
}

}  // namespace

int ArbitrageMonitorHandler(ScanCache& scans, ICallContext* context, UnpackerInterface* request,
                            PackerInterface* reply, ArbitrageSubscription* subscription) {
  return ArbitrageMonitorHandlerVersioned(scans, context, request, reply, subscription, nullptr);
}

int ArbitrageMonitorHandlerVersioned(ScanCache& scans, ICallContext* context, UnpackerInterface* request,
                                     PackerInterface* reply, ArbitrageSubscription* subscription, uint64_t* version) {
  // A shared computation runs with its request's own state; one alone with the subscription's.
  const ScanCache::Served served = scans.Serve(context, request, reply, RunMonitor, subscription);
  // Written whatever the result, so a failed request gives a version too.
  if (version != nullptr) *version = served.version;
  return served.result;
}
