#include "arbitrage/stock_option_arbi_monitor.h"

// Placeholder until the scanners land.
CStockOptionArbiMonitor::CStockOptionArbiMonitor() = default;
CStockOptionArbiMonitor::~CStockOptionArbiMonitor() = default;
int CStockOptionArbiMonitor::arbitrageMonitor(ICallContext*, UnpackerInterface*, PackerInterface*) { return -1; }
