#include "plugin/plugin_context.h"

#include "arbitrage/cost_model.h"
#include "combination/arbitrage_combi_info.h"
#include "database/qry_sql.h"
#include "runtime/host_services.h"
#include "runtime/qz_log.h"
#include "runtime/quote_source.h"

PluginContext MakeProcessPluginContext() {
  PluginContext context;
  context.host = &ProcessHostServices();
  context.log = CQZLog::Instance();
  context.registry = CArbitrageCombiInfo::Instance();
  context.registry->set_contract_deposit(&GetSktoptDeposit);
  context.quotes = CurrentQuoteSource();
  context.database = CQrySQL::Instance();
  return context;
}

const PluginContext& ProcessPluginContext() {
  static const PluginContext context = MakeProcessPluginContext();
  return context;
}
