#include "risk_index/risk_index_handler.h"

#include "risk_index/risk_index.h"

int CalcuRiskIndex(UnpackerInterface* request, ICallContext* context, PackerInterface* answer) {
  return CalcuRiskIndex(request, context, answer, FetchThroughSession);
}

int RiskIndexHandler(ICallContext* context, UnpackerInterface* request, PackerInterface* answer) {
  return CalcuRiskIndex(request, context, answer);
}
