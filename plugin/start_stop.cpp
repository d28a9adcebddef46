#include "plugin/start_stop.h"

#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "combination/refresh_thread.h"
#include "database/config_file.h"
#include "database/qry_sql.h"
#include "runtime/qz_log.h"

int ArbiOnStart() {
  // The session reports its own failures. A database that does not answer now may answer later, but
  // without its settings (if-config.xml missing, unreadable, or holding a plaintext password that
  // cannot be written back enciphered) every database function would only ever answer empty: the
  // plug-in does not start then, so the host refuses to run.
  CQrySQL* session = CQrySQL::Instance();
  session->Connect();
  if (!session->ConfigurationRead()) {
    qzWriteError(CQZLog::Instance(), "[OnStart]the database settings could not be read from %s: not started",
                 ConfigFilePath().c_str());
    return -1;
  }
  CArbitrageCombiInfo& registry = *CArbitrageCombiInfo::Instance();
  registry.set_contract_deposit(&GetSktoptDeposit);
  return initStkoptArbiMonitor(registry);
}

void ArbiOnStop() { StopStkoptArbiMonitor(); }
