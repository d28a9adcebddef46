#include "plugin/start_stop.h"

// Placeholder until the registry and the database session land.
int ArbiOnStart() { return 0; }
void ArbiOnStop() {}
