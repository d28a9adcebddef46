// CStockOptionArbiMonitor: one ArbitrageMonitor (9701) request, from the request to the packed reply.
#pragma once

#include "plugin/host_interfaces/call_context.h"
#include "plugin/host_interfaces/pack.h"

class CStockOptionArbiMonitor {
 public:
  CStockOptionArbiMonitor();
  ~CStockOptionArbiMonitor();
  CStockOptionArbiMonitor(const CStockOptionArbiMonitor&) = delete;
  CStockOptionArbiMonitor& operator=(const CStockOptionArbiMonitor&) = delete;

  // Parses the request, scans the requested strategies and packs the best opportunities.
  // 0 success, -1 on any failure (the caller then writes the error reply). `reply` may be null.
  int arbitrageMonitor(ICallContext* context, UnpackerInterface* request, PackerInterface* reply);
};
