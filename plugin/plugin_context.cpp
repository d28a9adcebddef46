#include "plugin/plugin_context.h"

#include "arbitrage/cost_model.h"
#include "arbitrage/scan_cache.h"
#include "combination/arbitrage_combi_info.h"
#include "database/qry_sql.h"
#include "runtime/host_services.h"
#include "runtime/hq_reader.h"
#include "runtime/quote_change_watcher.h"
#include "runtime/qz_log.h"

namespace {

PluginContext MakeProcessPluginContext() {
  PluginContext context;
  context.host = &ProcessHostServices();
  context.log = CQZLog::Instance();
  context.registry = CArbitrageCombiInfo::Instance();
  context.registry->set_contract_deposit(&GetSktoptDeposit);
  context.quotes = CHQReader::Instance();
  context.database = CQrySQL::Instance();
  // Never destroyed: push loops may still serve while the process ends.
  context.scans = new ScanCache(*context.registry, *context.quotes);
  // Ended with the process (its destructor joins its thread); the reader it watches is never freed.
  static QuoteChangeWatcher watcher(*context.quotes);
  context.quote_changes = &watcher;
  return context;
}

}  // namespace

MonitorParts PluginContext::ForMonitors() const {
  MonitorParts parts;
  parts.log = log;
  parts.quotes = quotes;
  if (database != nullptr) parts.fetch = SessionFetcher(*database);
  return parts;
}

PluginContext& ProcessPluginContext() {
  static PluginContext context = MakeProcessPluginContext();
  return context;
}
