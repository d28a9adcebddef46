#include "custom_monitor/custom_monitor_handler.h"

// Placeholder until the custom monitor lands.
int CustomMonitorHandler(UnpackerInterface*, ICallContext*, PackerInterface*) { return -1; }
