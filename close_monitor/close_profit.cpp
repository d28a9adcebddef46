/*
 * Turns position rows and their prices into the running sums of a trade instance. ClassifyPosition
 * picks the kind, LongCost or ShortCost splits the row's money into the cost still held and the
 * profit realized, and AddPositionRow adds these with the market values to that kind's sums.
 * Nothing is kept between calls except in the caller's result, which must start at zero.
 */
#include "close_monitor/close_profit.h"

namespace {

struct CostAndRealized {
  double cost = 0.0;
  double realized = 0.0;
};

// Long option and stock positions share this rule.
CostAndRealized LongCost(const PositionRow& r) {
  const double t = r.buy_balance + r.begin_invest + r.buy_fee;
  const double realized_base = r.shareout_right + r.begin_total_profit + r.sale_balance - r.sale_fee;
  const int32_t n = r.current_amount + r.sale_amount;
  if (n > 0) {
    const double held = static_cast<double>(r.current_amount);
    const double denominator = static_cast<double>(r.sale_amount) + held + r.dividend_right_amount;
    // With t 1000, 60 held, 40 sold and 100 dividend rights, cost is 1000 * 60 / 100 = 600, while
    // realized profit gives up 1000 * 40 / 200 = 200, since the rights widen only the second
    // divisor.
    return {t * held / n, realized_base - t * r.sale_amount / denominator};
  }
  // Nothing to divide by, so the whole of t stays as cost; a negative sum yields zeros.
  if (n == 0) return {t, realized_base};
  return {};
}

// Differs from LongCost in its signs: the buy fee lowers t, the sale balance is subtracted, and
// the sold share of t is added.
CostAndRealized ShortCost(const PositionRow& r) {
  const double t = r.buy_balance + r.begin_invest - r.buy_fee;
  const double realized_base = r.shareout_right + r.begin_total_profit - r.sale_balance - r.sale_fee;
  const int32_t n = r.current_amount + r.sale_amount;
  if (n > 0) {
    const double held = static_cast<double>(r.current_amount);
    const double denominator = static_cast<double>(r.sale_amount) + held + r.dividend_right_amount;
    return {t * held / n, realized_base + t * r.sale_amount / denominator};
  }
  if (r.current_amount + r.buy_amount == 0) return {t, realized_base};
  return {};
}

}  // namespace

PositionKind ClassifyPosition(const std::string& stock_type, const std::string& position_flag) {
  if (stock_type == "1" || stock_type == "F") return PositionKind::kStock;
  if (stock_type == "(" || stock_type == ")") {
    // Any flag other than "1", an empty one included, makes the option short.
    return position_flag == "1" ? PositionKind::kLongOption : PositionKind::kShortOption;
  }
  return PositionKind::kOther;
}

void AddPositionRow(const PositionRow& row, const ClosePrices& prices, InstanceCloseResult* result) {
  const double held = static_cast<double>(row.current_amount);
  // Rights count towards market value and floating profit, but closing profit uses the held amount
  // alone. For stock with 100 held, 10 rights, last 5, sell 4.9 and cost 400, floating profit is
  // 150 and closing profit 90.
  const double held_with_rights = held + row.dividend_right_amount;
  const double multiplier = static_cast<double>(row.multiplier);

  switch (ClassifyPosition(row.stock_type, row.position_flag)) {
    case PositionKind::kLongOption: {
      const CostAndRealized c = LongCost(row);
      result->long_amount += row.current_amount;
      result->long_cost += c.cost;
      result->long_realized_profit += c.realized;
      const double value = held_with_rights * multiplier * prices.last;
      result->long_market_balance += value;
      result->long_float_profit += value - c.cost;
      result->long_close_profit += held * multiplier * prices.sell - c.cost;
      break;
    }
    case PositionKind::kStock: {
      const CostAndRealized c = LongCost(row);
      result->stock_amount += row.current_amount;
      result->stock_cost += c.cost;
      result->stock_realized_profit += c.realized;
      // Stock leaves the row's multiplier out.
      const double value = held_with_rights * prices.last;
      result->stock_market_balance += value;
      result->stock_float_profit += value - c.cost;
      result->stock_close_profit += held * prices.sell - c.cost;
      break;
    }
    case PositionKind::kShortOption: {
      const CostAndRealized c = ShortCost(row);
      result->short_amount += row.current_amount;
      result->short_cost += c.cost;
      result->short_realized_profit += c.realized;
      // A short position is valued as a negative amount: 2 held at multiplier 10000 and last 0.05
      // give -1000, so a cost of -1200 means a floating profit of 200.
      const double value = -held_with_rights * multiplier * prices.last;
      result->short_market_balance += value;
      result->short_float_profit += value - c.cost;
      result->short_close_profit += (-held * multiplier) * prices.buy - c.cost;
      break;
    }
    case PositionKind::kOther:
      break;
  }
  // Recomputed from the three sums rather than added to, so it is current after every row.
  result->close_profit = result->long_close_profit + result->short_close_profit + result->stock_close_profit;
}
