// The plug-in's own start and stop, behind the exported OnStart and OnStop.
#pragma once

// Connects the shared database session and starts the combination registry with its refresh
// thread. 0 started, -1 failed.
int ArbiOnStart();

// Ends the refresh thread; returns after it has ended.
void ArbiOnStop();
