#include "plugin/start_stop.h"

#include "combination/refresh_thread.h"
#include "database/qry_sql.h"

int ArbiOnStart() {
  // The session reports its own failures; the plug-in starts without a working session then.
  CQrySQL::Instance()->Connect();
  return initStkoptArbiMonitor();
}

void ArbiOnStop() { StopStkoptArbiMonitor(); }
