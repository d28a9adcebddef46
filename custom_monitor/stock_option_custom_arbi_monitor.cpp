/*
 * Prices an operator's custom arbitrage plans against current quotes and packs them in order of
 * yield. ParseMonitorParameter must run first: its operator number selects the plans, and its
 * price and amount types choose the prices and volumes. arbitrageMonitor loads each plan into a
 * PlanDraft, stock legs before option legs, and Evaluate moves the finished plan into results_,
 * which PackReturnMsg reads. A failed query ends the run with its error code, whereas a plan with
 * inconsistent or unusable data is left out and the next one follows.
 */
#include "custom_monitor/stock_option_custom_arbi_monitor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <set>

#include "arbitrage/cost_model.h"
#include "arbitrage/price_ladder.h"
#include "arbitrage/reply_packer.h"
#include "custom_monitor/custom_plan_queries.h"
#include "custom_monitor/yield_range.h"
#include "database/query_result_table.h"
#include "port/int_text.h"
#include "runtime/quote_source.h"
#include "runtime/qz_log.h"

namespace {

constexpr const char* kParseMarker =
    "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]解析个股期权自定义套利监控输入参数。";

// Band bounds are held in single precision (so the default 99999999.99 reads as 100000000).
double NarrowedBound(const std::string& text) {
  // Text that does not start with a number reads as 0.
  return static_cast<double>(static_cast<float>(std::strtod(text.c_str(), nullptr)));
}

}  // namespace

// A plan while it is loaded: the record and what its checks and evaluation need beside it.
struct CStockOptionCustomArbiMonitor::PlanDraft {
  // Held by pointer, so that Evaluate can hand the plan to results_ without copying its legs.
  std::unique_ptr<CustomPlan> plan = std::make_unique<CustomPlan>();
  double band_low = 0.0;
  double band_high = 0.0;
  // Empty until the first leg sets it; every later leg has to match. Month and multiplier work the
  // same way for option legs, with 0 as the unset value.
  std::string underlying;
  int month = 0;
  int multiplier = 0;
  // Indexes, not pointers, because `legs` may reallocate while it grows.
  std::map<double, size_t> calls;  // exercise price -> index into plan->legs
  std::map<double, size_t> puts;
  // Strikes of calls and puts strictly inside the band; a strike shared by both is kept once.
  std::set<double> band_strikes;
};

CStockOptionCustomArbiMonitor::CStockOptionCustomArbiMonitor(MonitorParts parts) : parts_(std::move(parts)) {}

// Reads the three request fields in turn and stops at the first bad one. A value out of range sets
// *error as well as the log; a missing field is only logged and leaves *error as it was.
int CStockOptionCustomArbiMonitor::ParseMonitorParameter(std::string* error, UnpackerInterface* request) {
  CQZLog* log = parts_.log;
  try {
    if (request == nullptr || request->GetRowCount() <= 0) {
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]没有输入记录。");
      return -1;
    }
    const char* text = request->GetStr("operator_no");
    if (text == nullptr) {
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]未解析到操作员。");
      return -1;
    }
    operator_no_ = port::LeadingInt(text);
    text = request->GetStr("price_type");
    if (text == nullptr) {
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]未解析到计算价格类型。");
      return -1;
    }
    price_type_ = port::LeadingInt(text);
    // Evaluate uses this value directly as an index into the ladder's bid and ask prices, so the
    // range must be enforced here.
    if (price_type_ < 0 || price_type_ > 5) {
      *error = "计算价格类型的参数值不正确";
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]计算价格类型的参数值不正确。");
      return -1;
    }
    text = request->GetStr("amount_type");
    if (text == nullptr) {
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]未解析到份数统计类型。");
      return -1;
    }
    amount_type_ = port::LeadingInt(text);
    if (amount_type_ < 1 || amount_type_ > 5) {
      *error = "份数统计类型的参数值不正确";
      qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]份数统计类型的参数值不正确。");
      return -1;
    }
    return 0;
  } catch (...) {
    // Exceptions end here, so the caller sees a parse failure as -1.
    qzWriteError(log, "[CStockOptionCustomArbiMonitor::ParseMonitorParameter]解析传入报文出错，出错标志=%s",
                 kParseMarker);
    return -1;
  }
}

namespace {

// Runs one query into `table`. Non-zero: the failure is logged with `what` and *error holds the text.
int RunQuery(const MonitorParts& parts, const std::string& sql, const char* what, QueryResultTable* table,
             std::string* error) {
  // Holds the result set on success and the error text on failure.
  std::string answer;
  int rc = -1;
  if (parts.fetch) {
    rc = parts.fetch(sql, &answer);
  } else {
    answer = "no database session";
  }
  // A query that succeeded can still fail here: a result that does not load is turned into -1 with
  // a text of its own.
  if (rc == 0 && !table->Load(answer)) {
    rc = -1;
    answer = "malformed result set";
  }
  if (rc != 0) {
    *error = answer;
    qzWriteError(parts.log, "[CStockOptionCustomArbiMonitor::arbitrageMonitor]%s：%s\nSQL=%s", what,
                 answer.c_str(), sql.c_str());
  }
  return rc;
}

// A unit of 0 or less would divide the leg's available amount by zero or turn it negative.
bool UnitUsable(CQZLog* log, const std::string& plan_name, const CustomPlanLeg& leg) {
  if (leg.unit > 0) return true;
  qzWriteError(log,
               "[CStockOptionCustomArbiMonitor::arbitrageMonitor]投资方案%s的证券明细中存在无效的委托份数："
               "c_market_no=%s vc_stock_code=%s l_entrust_unit=%d",
               plan_name.c_str(), leg.market_no.c_str(), leg.stock_code.c_str(), leg.unit);
  return false;
}

}  // namespace

// Answers 0 even when every plan was dropped; non-zero means that a query failed.
int CStockOptionCustomArbiMonitor::arbitrageMonitor(std::string* error) {
  QueryResultTable plans;
  if (int rc = RunQuery(parts_, BuildCustomPlanQuery(operator_no_), "查询投资方案信息出错", &plans, error); rc != 0) {
    return rc;
  }
  for (; plans.CursorValid(); plans.Next()) {
    auto draft = std::make_unique<PlanDraft>();
    draft->plan->plan_id = plans.Int("l_investplan_id");
    draft->band_low = NarrowedBound(plans.Text("EN_LOW_STOCK_PRICE"));
    draft->band_high = NarrowedBound(plans.Text("En_High_Stock_Price"));
    draft->plan->name = plans.Text("vc_investplan_name");

    // Kept apart from the return code: `dropped` skips this plan, a non-zero code ends the run.
    bool dropped = false;
    if (int rc = LoadStockLegs(draft.get(), error, &dropped); rc != 0) return rc;
    if (dropped) continue;
    if (int rc = LoadOptionLegs(draft.get(), error, &dropped); rc != 0) return rc;
    // A plan without legs would otherwise be stored with the starting value of the open amount,
    // the largest int.
    if (dropped || draft->plan->legs.empty()) continue;
    Evaluate(std::move(draft));
  }
  return 0;
}

// Runs before the option legs, so the first stock's inter code becomes the underlying that the
// options must target. A second, different stock drops the plan.
int CStockOptionCustomArbiMonitor::LoadStockLegs(PlanDraft* draft, std::string* error, bool* dropped) {
  QueryResultTable rows;
  if (int rc = RunQuery(parts_, BuildPlanStockLegQuery(draft->plan->plan_id), "查询投资方案现货明细出错", &rows,
                        error);
      rc != 0) {
    return rc;
  }
  for (; rows.CursorValid(); rows.Next()) {
    const std::string inter_code = rows.Text("vc_inter_code");
    if (draft->underlying.empty()) draft->underlying = inter_code;
    if (inter_code != draft->underlying) {
      *dropped = true;
      return 0;
    }
    // No exercise date is assigned for a stock leg; Evaluate tells stocks from options by a date
    // of 0.
    CustomPlanLeg leg;
    leg.stock_code = rows.Text("vc_stock_code");
    leg.market_no = rows.Text("c_market_no");
    leg.direction = rows.Text("c_entrust_direction");
    leg.unit = rows.Int("l_entrust_unit");
    if (!UnitUsable(parts_.log, draft->plan->name, leg)) {
      *dropped = true;
      return 0;
    }
    draft->plan->legs.push_back(std::move(leg));
  }
  return 0;
}

// Accepts the legs only if they share one underlying, exercise month and multiplier, the payoff
// being computed with a single multiplier. A mismatch in these drops the plan without a log line,
// while a duplicate strike, an unknown type or a bad unit is logged.
int CStockOptionCustomArbiMonitor::LoadOptionLegs(PlanDraft* draft, std::string* error, bool* dropped) {
  QueryResultTable rows;
  if (int rc = RunQuery(parts_, BuildPlanOptionLegQuery(draft->plan->plan_id), "查询投资方案期权明细出错", &rows,
                        error);
      rc != 0) {
    return rc;
  }
  CQZLog* log = parts_.log;
  const std::string& name = draft->plan->name;
  for (; rows.CursorValid(); rows.Next()) {
    const std::string target = rows.Text("vc_target_code");
    const std::string warrant_type = rows.Text("c_warrant_type");
    const double strike = rows.Double("en_exercise_price");
    const int exercise_date = rows.Int("l_exercise_date");
    // Year and month together: 20250326 gives 202503, so the same month of two years does not
    // match.
    const int month = exercise_date / 100;
    const int multiplier = rows.Int("l_multiplier_unit");

    if (draft->underlying.empty()) draft->underlying = target;
    if (target != draft->underlying) {
      *dropped = true;
      return 0;
    }
    if (draft->month == 0) draft->month = month;
    if (draft->month != month) {
      *dropped = true;
      return 0;
    }
    if (draft->multiplier == 0) draft->multiplier = multiplier;
    if (draft->multiplier != multiplier) {
      *dropped = true;
      return 0;
    }

    CustomPlanLeg leg;
    leg.stock_code = rows.Text("vc_stock_code");
    leg.market_no = rows.Text("c_market_no");
    leg.direction = rows.Text("c_entrust_direction");
    leg.unit = rows.Int("l_entrust_unit");
    leg.exercise_date = exercise_date;

    std::map<double, size_t>* side = nullptr;
    // Calls and puts have separate maps, so one strike may occur once in each.
    if (warrant_type == "1" || warrant_type == "2") {
      side = warrant_type == "1" ? &draft->calls : &draft->puts;
      // Both bounds are excluded: with a band of 2.5 to 3.0, a strike of 2.75 is kept, 2.5 and 3.0
      // are not.
      if (draft->band_low < strike && strike < draft->band_high) draft->band_strikes.insert(strike);
      // The map can hold one leg per strike. The index found here gives the earlier leg's code for
      // the message.
      if (auto it = side->find(strike); it != side->end()) {
        qzWriteError(log,
                     warrant_type == "1"
                         ? "[CStockOptionCustomArbiMonitor::arbitrageMonitor]投资方案%s存在相同标的、相同合约乘数、"
                           "相同行权月份、相同行权价的不同认购期权：%s，%s"
                         : "[CStockOptionCustomArbiMonitor::arbitrageMonitor]投资方案%s存在相同标的、相同合约乘数、"
                           "相同行权月份、相同行权价的不同认沽期权：%s，%s",
                     name.c_str(), draft->plan->legs[it->second].stock_code.c_str(), leg.stock_code.c_str());
        *dropped = true;
        return 0;
      }
    } else {
      qzWriteError(log,
                   "[CStockOptionCustomArbiMonitor::arbitrageMonitor]投资方案%s存在未知类别的期权：c_market_no=%s "
                   "vc_stock_code=%s vc_target_code=%s c_warrant_type=%s",
                   name.c_str(), leg.market_no.c_str(), leg.stock_code.c_str(), target.c_str(), warrant_type.c_str());
      *dropped = true;
      return 0;
    }
    if (!UnitUsable(parts_.log, name, leg)) {
      *dropped = true;
      return 0;
    }
    (*side)[strike] = draft->plan->legs.size();
    // The index stored just above is the size before this push, so it points at the leg added
    // here. Swapping the two lines would make it one too high.
    draft->plan->legs.push_back(std::move(leg));
  }
  return 0;
}

// Goes over the legs once for prices, cash flows and volumes, then builds the payoff from the same
// legs. It owns the draft, so an early return discards the plan and nothing reaches results_.
void CStockOptionCustomArbiMonitor::Evaluate(std::unique_ptr<PlanDraft> draft) {
  CustomPlan& plan = *draft->plan;
  double net_premium = 0.0;
  int64_t open_amount = std::numeric_limits<int>::max();  // kept wide: leg volumes may sum past the int range
  // The largest int stands for "no option leg seen".
  int nearest = std::numeric_limits<int>::max();
  double capital = 0.0;
  for (auto& leg : plan.legs) {
    QuoteSnapshot quote;
    if (!parts_.quotes->ReadQuote(leg.market_no.c_str(), leg.stock_code.c_str(), &quote)) return;  // dropped
    const PriceLadder ladder = BuildPriceLadder(quote);
    const bool option_leg = leg.exercise_date != 0;
    double price = 0.0;
    int64_t available = 0;
    if (leg.direction == "1") {
      // A bought leg pays the ask and is limited by the ask volume; a sold leg below uses the bid
      // for both.
      price = ladder.ask[price_type_];
      available = SideVolume(ladder, false, amount_type_);
    } else if (leg.direction == "2") {
      price = ladder.bid[price_type_];
      available = SideVolume(ladder, true, amount_type_);
    } else {
      qzWriteError(parts_.log,
                   "[CStockOptionCustomArbiMonitor::arbitrageMonitor]投资方案%s的证券明细中存在未知的委托方向："
                   "c_market_no=%s vc_stock_code=%s c_entrust_direction=%s",
                   plan.name.c_str(), leg.market_no.c_str(), leg.stock_code.c_str(), leg.direction.c_str());
      return;
    }
    const double value = price * leg.unit * (option_leg ? draft->multiplier : 1);
    // Money paid counts as negative. Buying 10000 shares at 2.5 and selling one option at 0.05
    // with multiplier 10000 gives -25000 + 500 = -24500.
    net_premium += leg.direction == "1" ? -value : value;
    // Only bought legs tie up capital; premium received is not set off against it. In the example
    // above it is 25000.
    if (leg.direction == "1") capital += value;
    // Legs of one month may still have different days, so the earliest expiry counts.
    if (option_leg) nearest = std::min(nearest, CalcExpirationDays(leg.exercise_date));
    leg.price = price;
    // Whole plans this leg can fill, rounded down: 25 available at a unit of 10 gives 2. The
    // scarcest leg decides for the plan. UnitUsable has already ruled out a divisor of 0.
    open_amount = std::min<int64_t>(open_amount, available / leg.unit);
  }

  PlanPayoff payoff;
  payoff.net_premium = net_premium;
  payoff.multiplier = draft->multiplier;
  payoff.band_low = draft->band_low;
  payoff.band_high = draft->band_high;
  payoff.band_strikes = draft->band_strikes;
  for (const auto& [strike, index] : draft->calls) {
    // The first member is true for a bought leg.
    payoff.calls.emplace(strike, PayoffLeg{plan.legs[index].direction == "1", plan.legs[index].unit});
  }
  for (const auto& [strike, index] : draft->puts) {
    payoff.puts.emplace(strike, PayoffLeg{plan.legs[index].direction == "1", plan.legs[index].unit});
  }
  // Stocks have no strike, so they are gathered in a list of their own.
  for (const auto& leg : plan.legs) {
    if (leg.exercise_date == 0) payoff.stocks.push_back(PayoffLeg{leg.direction == "1", leg.unit});
  }
  const YieldRange range = EvaluateYieldRange(payoff);
  plan.low_yield = range.low;
  plan.high_yield = range.high;
  // Saturated into the int range, as ArbitrageMonitor does (OpenAmountOf), never wrapped.
  plan.open_amount = static_cast<int>(std::clamp<int64_t>(open_amount, std::numeric_limits<int32_t>::min(),
                                                          std::numeric_limits<int32_t>::max()));
  // A plan with stock legs only reports 0 days.
  plan.days_to_expiry = nearest == std::numeric_limits<int>::max() ? 0 : nearest;
  plan.capital = capital;
  // Built before the next line moves the plan out of the draft.
  StoreKey key{plan.low_yield, plan.high_yield, plan.open_amount, plan.plan_id};
  results_.try_emplace(key, std::move(draft->plan));  // an occupied place keeps the earlier plan
}

namespace {

// The plan's legs as the nested stock_detail pack (an empty raw value without a pack service).
void AddPlanDetail(const CustomPlan& plan, IPackService* pack_service, PackerInterface* reply) {
  PackerInterface* detail = pack_service != nullptr ? pack_service->GetPacker(2) : nullptr;
  if (detail == nullptr) {
    // A value is added even without a detail pack, or the fields that follow would slip into the
    // wrong columns.
    reply->AddRaw(nullptr, 0);
    return;
  }
  detail->BeginPack();
  detail->AddField("stock_code", 'S', 255, 4);
  detail->AddField("market_no", 'S', 255, 4);
  detail->AddField("entrust_direction", 'S', 255, 4);
  detail->AddField("entrust_unit", 'I', 255, 4);
  detail->AddField("entrust_price", 'D', 255, 4);
  detail->AddField("exercise_date", 'I', 255, 4);
  for (const auto& leg : plan.legs) {
    detail->AddStr(leg.stock_code.c_str());
    detail->AddStr(leg.market_no.c_str());
    detail->AddStr(leg.direction.c_str());
    detail->AddInt(leg.unit);
    detail->AddDouble(leg.price);
    detail->AddInt(leg.exercise_date);
  }
  detail->EndPack();
  void* buffer = detail->GetPackBuf();
  reply->AddRaw(buffer, detail->GetPackLen());
  // The buffer is freed through the packer, so this must precede Release, and it must follow
  // AddRaw, which reads the bytes.
  detail->FreeMem(buffer);
  detail->Release();
}

}  // namespace

// Writes the columns first and then one row per stored plan; with no results the reply has columns
// but no rows.
void CStockOptionCustomArbiMonitor::PackReturnMsg(PackerInterface* reply, IPackService* pack_service) {
  if (reply == nullptr) {
    qzWriteError(parts_.log, "[CStockOptionCustomArbiMonitor::PackReturnMsg]输出包地址为空。");
    return;
  }
  reply->BeginPack();
  reply->AddField("invest_plan_id", 'I', 255, 4);
  reply->AddField("invest_plan_name", 'S', 255, 4);
  reply->AddField("invest_plan_type", 'C', 255, 4);
  reply->AddField("low_yield", 'D', 255, 4);
  reply->AddField("high_yield", 'D', 255, 4);
  reply->AddField("open_amount", 'I', 255, 4);
  reply->AddField("stock_detail", 'R', 1024, 4);
  // Appended after the columns above, so that a reader of those is untouched.
  reply->AddField("days_to_expiry", 'I', 255, 4);
  reply->AddField("capital", 'D', 255, 4);
  reply->AddField("annual_yield_ratio", 'D', 255, 4);

  // Best first: low yield, high yield and open amount descending, plan id ascending.
  std::vector<const CustomPlan*> order;
  // Borrowed pointers: the plans stay owned by results_, which must not change until the rows are
  // written.
  for (const auto& [key, plan] : results_) order.push_back(plan.get());
  std::stable_sort(order.begin(), order.end(), [](const CustomPlan* a, const CustomPlan* b) {
    // Each later field decides only when those before it are equal: yields of 0.05 to 0.10 come
    // ahead of 0.05 to 0.08, whatever their open amounts.
    if (a->low_yield != b->low_yield) return a->low_yield > b->low_yield;
    if (a->high_yield != b->high_yield) return a->high_yield > b->high_yield;
    if (a->open_amount != b->open_amount) return a->open_amount > b->open_amount;
    return a->plan_id < b->plan_id;
  });

  for (const CustomPlan* plan : order) {
    reply->AddInt(plan->plan_id);
    reply->AddStr(plan->name.c_str());
    // The plan query selects only c_investplan_type '4', so the type is constant here.
    reply->AddChar('4');
    reply->AddDouble(plan->low_yield);
    reply->AddDouble(plan->high_yield);
    reply->AddInt(plan->open_amount);
    // Adds exactly one value, the stock_detail field, between open_amount and days_to_expiry.
    AddPlanDetail(*plan, pack_service, reply);
    reply->AddInt(plan->days_to_expiry);
    reply->AddDouble(plan->capital);
    // Based on the low yield, so the ratio reflects the bottom of the plan's range.
    reply->AddDouble(AnnualYieldRatio(plan->low_yield, plan->capital, plan->days_to_expiry));
  }
}
