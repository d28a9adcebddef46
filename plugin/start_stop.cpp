#include "plugin/start_stop.h"

#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/refresh_thread.h"
#include "database/qry_sql.h"

int ArbiOnStart() {
  // The session reports its own failures; the plug-in starts without a working session then.
  CQrySQL::Instance()->Connect();
  CArbitrageCombiInfo& registry = *CArbitrageCombiInfo::Instance();
  registry.set_contract_deposit(&GetSktoptDeposit);
  return initStkoptArbiMonitor(registry);
}

void ArbiOnStop() { StopStkoptArbiMonitor(); }
