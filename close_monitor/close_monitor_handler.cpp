#include "close_monitor/close_monitor_handler.h"

// Placeholder until the close monitor lands.
int CloseMonitorHandler(UnpackerInterface*, PackerInterface*) { return -1; }
