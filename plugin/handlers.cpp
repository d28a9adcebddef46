#include "plugin/handlers.h"

#include "arbitrage/scan_cache.h"
#include "arbitrage/stock_option_arbi_monitor.h"
#include "plugin/error_reply.h"

namespace {

int RunMonitor(CStockOptionArbiMonitor& monitor, ICallContext* context, UnpackerInterface* request,
               PackerInterface* reply) {
  const int result = monitor.arbitrageMonitor(context, request, reply);
  if (result != 0) PackArbitrageErrorReply(reply);
  return result;
}

}  // namespace

int ArbitrageMonitorHandler(ICallContext* context, UnpackerInterface* request, PackerInterface* reply) {
  return ArbitrageMonitorHandlerVersioned(context, request, reply, nullptr);
}

int ArbitrageMonitorHandlerVersioned(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
                                     uint64_t* version) {
  const ScanCache::Served served = ScanCache::Instance().Serve(context, request, reply, RunMonitor);
  if (version != nullptr) *version = served.version;
  return served.result;
}
