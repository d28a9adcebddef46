#include "risk_index/risk_index_handler.h"

// Placeholder until the risk index lands.
int RiskIndexHandler(ICallContext*, UnpackerInterface*, PackerInterface*) { return -1; }
