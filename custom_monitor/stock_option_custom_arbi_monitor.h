// CStockOptionCustomArbiMonitor: one CustomMonitor (2804) request. Loads the operator's custom plans
// from the database, prices every leg from live quotes, works out each plan's yield range over its
// stock price band and its open amount, and packs the plans best first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "database/monitor_parts.h"
#include "plugin/host_interfaces/pack.h"

// One leg of a custom plan, as read from the database (the plan owns its texts).
struct CustomPlanLeg {
  std::string stock_code;
  std::string market_no;
  std::string direction;  // "1" buy, "2" sell
  double price = 0.0;     // set when the plan is priced
  int unit = 0;
  int exercise_date = 0;  // YYYYMMDD; 0 marks a stock leg
};

struct CustomPlan {
  std::vector<CustomPlanLeg> legs;  // stock legs first, then option legs
  std::string name;
  int32_t plan_id = 0;
  double low_yield = 0.0;
  double high_yield = 0.0;
  int open_amount = 0;
  int days_to_expiry = 0;  // of the nearest option leg; 0 without option legs
  double capital = 0.0;    // premiums paid and stock bought (custom plans carry no deposit)
};

class CStockOptionCustomArbiMonitor {
 public:
  // A monitor that logs to `parts.log`, prices from `parts.quotes` and queries through `parts.fetch`.
  explicit CStockOptionCustomArbiMonitor(MonitorParts parts);
  CStockOptionCustomArbiMonitor(const CStockOptionCustomArbiMonitor&) = delete;
  CStockOptionCustomArbiMonitor& operator=(const CStockOptionCustomArbiMonitor&) = delete;

  // 0, or -1 with one Error line (and *error set for an out-of-range price or amount type).
  int ParseMonitorParameter(std::string* error, UnpackerInterface* request);

  // Loads, evaluates and stores every plan. 0, or the failing query's result with *error set to the
  // database's text (plans evaluated before stay stored).
  int arbitrageMonitor(std::string* error);

  // Writes every stored plan, best first, each with its legs in a nested stock_detail pack.
  void PackReturnMsg(PackerInterface* reply, IPackService* pack_service);

  int operator_no() const { return operator_no_; }
  int price_type() const { return price_type_; }
  int amount_type() const { return amount_type_; }

  // Key of the result store: low yield, high yield, open amount, plan id (all ascending).
  using StoreKey = std::tuple<double, double, int, int32_t>;
  const std::map<StoreKey, std::unique_ptr<CustomPlan>>& results() const { return results_; }

 private:
  struct PlanDraft;

  int LoadStockLegs(PlanDraft* draft, std::string* error, bool* dropped);
  int LoadOptionLegs(PlanDraft* draft, std::string* error, bool* dropped);
  void Evaluate(std::unique_ptr<PlanDraft> draft);

  const MonitorParts parts_;
  int operator_no_ = 0;
  int price_type_ = 0;
  int amount_type_ = 0;
  std::map<StoreKey, std::unique_ptr<CustomPlan>> results_;
};
