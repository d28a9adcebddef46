/*
 * Turns a combination that a scanner has priced into a stored opportunity, and holds the
 * process-wide switches through which tests observe or alter the walks. A scanner appends its legs
 * first, each already carrying its fee and, for a sold option, its deposit. Finish then totals
 * those legs, so it has to come last. The result goes to the walk's lane when there is one,
 * otherwise straight to the store.
 */
#include "arbitrage/scanner_frame.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {
std::atomic<void (*)(char)> g_scan_hook{nullptr};
std::atomic<void (*)(char)> g_visit_hook{nullptr};
std::atomic<bool> g_walk_sharing{true};
std::atomic<bool> g_pretests{true};
}  // namespace

void SetScanHookForTest(void (*hook)(char strategy)) { g_scan_hook.store(hook); }
void SetVisitHookForTest(void (*hook)(char strategy)) { g_visit_hook.store(hook); }
void SetWalkSharingForTest(bool on) { g_walk_sharing.store(on); }
void SetPretestsForTest(bool on) { g_pretests.store(on); }

namespace scanner_frame {

void RunHook(char strategy) {
  // Loaded once into a local, so the pointer tested for null is the one called even if a test
  // resets the hook in between.
  void (*hook)(char) = g_scan_hook.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(strategy);
}

void (*ScanHook())(char) { return g_scan_hook.load(std::memory_order_relaxed); }
void (*VisitHook())(char) { return g_visit_hook.load(std::memory_order_relaxed); }

bool WalkSharing() { return g_walk_sharing.load(std::memory_order_relaxed); }
bool Pretests() { return g_pretests.load(std::memory_order_relaxed); }

// CalcOpktFee's Debug line for a leg whose fee was computed from the snapshot.
static void TraceOptionFee(const ScanContext& ctx, std::string_view fee_class, double fee) {
  // A string_view need not end in a null character, which %s relies on, hence the copy.
  const std::string cls(fee_class);
  qzWriteDebug(ctx.log, "[CalcOpktFee]%s,%f", cls.c_str(), fee);
}

void AddOptionLeg(ArbitrageOpportunity& opportunity, const BoardSnapshot::Entry* e, bool sells, double price,
                  int unit, const ScanContext& ctx) {
  OpportunityLegRef& leg = opportunity.legs.emplace_back();
  leg.fee_class = e->fee_class;
  leg.stock_code = e->stock_code;
  leg.market_no = e->market_no;
  leg.direction = sells ? "2" : "1";
  leg.price = price;
  leg.unit = unit;
  leg.exercise_date = e->exercise_date;
  leg.expiration_days = e->expiration_days;
  leg.shares_per_unit = e->multiplier_unit;
  // A bought leg keeps its default deposit fields; Finish adds up deposits for direction "2" only.
  if (sells) {
    leg.deposit = e->deposit;
    leg.deposit_interest = e->deposit_interest;
  }
  // The snapshot's per-unit fee is CalcOpktFee's figure; its Debug line is written from the leg.
  leg.fee = e->fee_per_unit * unit;
  if (ctx.debug) TraceOptionFee(ctx, leg.fee_class, leg.fee);
}

void AddStockLeg(ArbitrageOpportunity& opportunity, const BoardSnapshot::Entry* option, double price, int unit,
                 const ScanContext& ctx) {
  OpportunityLegRef& leg = opportunity.legs.emplace_back();
  leg.fee_class = option->fee_class;
  leg.stock_code = option->target_report_code;
  leg.market_no = option->market_no;
  leg.direction = "1";
  leg.price = price;
  leg.unit = unit;
  leg.exercise_date = option->exercise_date;
  leg.expiration_days = 0;
  leg.shares_per_unit = 1;
  // Keeps the leg's zero expiration_days out of the nearest expiry in Finish, which would
  // otherwise be 0.
  leg.stock_leg = true;
  leg.fee = CalcStockFee(ctx.params.stock_fees, leg.market_no, leg.direction, unit, price);
}

void Finish(ArbitrageOpportunity&& opportunity, char strategy, int arbi_type, double premium,
            double low, double high, int open_amount, PlanName plan_name, double declared_margin,
            const ScanContext& ctx) {
  if (open_amount < ctx.params.min_open_amount) return;  // neither kept nor counted toward show_amount
  // A place the lane would turn away whatever its name: the name is not even formatted.
  if (ctx.lane != nullptr && !ctx.lane->MayKeep(low, high, open_amount)) return;
  ArbitrageOpportunity& o = opportunity;
  int nearest = INT_MAX;
  int sold_days = 0;
  double paid = 0.0;
  for (const OpportunityLegRef& leg : o.legs) {
    if (leg.direction[0] == '2') {
      o.deposit_value += leg.deposit * leg.unit;
      o.deposit_interest += leg.deposit_interest * leg.unit;
      if (!leg.stock_leg) sold_days = std::max(sold_days, leg.expiration_days);
    } else {
      // A bought option at 0.05 with 1 unit of 10000 shares adds 500; with a sold leg's deposit of
      // 2000, capital becomes 2500. Fees and premiums received are not part of it.
      paid += leg.price * leg.unit * leg.shares_per_unit;
    }
    if (!leg.stock_leg) nearest = std::min(nearest, leg.expiration_days);
    o.total_fee += leg.fee;
  }
  // Zero counts as a declared margin; only a negative value keeps the legs' sums. Interest runs to
  // the latest sold expiry: sold legs of 30 and 58 days give 58 here, but days_to_expiry 30.
  if (declared_margin >= 0.0) {
    o.deposit_value = declared_margin;
    o.deposit_interest = CalcDepositInterest(declared_margin, sold_days, ctx.params.riskfree_rate);
  }
  o.strategy = strategy;
  o.arbi_type = arbi_type;
  o.combination = ctx.combination;
  // Must follow the margin override, since it reads the final deposit_value.
  o.total_cost = premium + o.total_fee + o.deposit_value;
  o.days_to_expiry = nearest == INT_MAX ? 0 : nearest;
  o.capital = paid + o.deposit_value;
  OpportunityStore::Key key{low, high, open_amount, plan_name.Text()};
  if (ctx.lane != nullptr) {
    ctx.lane->Insert(std::move(key), std::move(opportunity));
  } else {
    ctx.store.Insert(std::move(key), std::move(opportunity));
  }
}

}  // namespace scanner_frame
