#include "plugin/handlers.h"

#include "arbitrage/stock_option_arbi_monitor.h"
#include "plugin/error_reply.h"
#include "plugin/plugin_context.h"

int ArbitrageMonitorHandler(ICallContext* context, UnpackerInterface* request, PackerInterface* reply,
                            ArbitrageSubscription* subscription) {
  const PluginContext& plugin = ProcessPluginContext();
  CStockOptionArbiMonitor monitor(plugin.registry, plugin.quotes);
  const int result = monitor.arbitrageMonitor(context, request, reply, subscription);
  if (result != 0) PackArbitrageErrorReply(reply);
  return result;
}
