#include "plugin/start_stop.h"

#include "combination/refresh_thread.h"

int ArbiOnStart() { return initStkoptArbiMonitor(); }

void ArbiOnStop() { StopStkoptArbiMonitor(); }
