#include "plugin/start_stop.h"

#include "combination/refresh_thread.h"
#include "database/qry_sql.h"
#include "plugin/plugin_context.h"

int ArbiOnStart() {
  // The session reports its own failures; the plug-in starts without a working session then.
  const PluginContext& context = ProcessPluginContext();
  context.database->Connect();
  return initStkoptArbiMonitor(*context.registry);
}

void ArbiOnStop() { StopStkoptArbiMonitor(); }
