// Packs the store of one ArbitrageMonitor request into the reply: best first, at most show_amount
// rows per marked strategy, each with its legs in a nested stock_detail pack.
#pragma once

#include <cstddef>

#include "arbitrage/monitor_parameters.h"
#include "arbitrage/opportunity.h"
#include "arbitrage/opportunity_store.h"
#include "plugin/host_interfaces/pack.h"

// Low yield (after interest and fee) over capital, for a year: x 365 / days, days at least 1;
// 0 when nothing is tied up.
double AnnualYieldRatio(double low_yield, double capital, int days_to_expiry);

// Begins `reply`, defines the reply columns and adds the rows; answers the row count. `pack_service`
// makes the nested packers (null: stock_detail stays empty); for a reply of many rows a scan-pool
// thread makes them ahead of the rows (a thread kept awake by the caller takes it at once). Does not
// end the reply.
int PackArbitrageReply(OpportunityStore& store, int show_amount, const bool marked[kStrategyCount],
                       IPackService* pack_service, PackerInterface* reply);

// Tests: the row count from which the stock_detail packs are made ahead (default 16); answers the
// last one.
size_t SetReplySharingFromForTest(size_t rows);
