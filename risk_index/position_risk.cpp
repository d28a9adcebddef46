/*
 * Weights a position's Greeks by its signed holding and sums them, and its market value, into the
 * instance. Totals only accumulate, so applying a position twice counts it twice.
 */
#include "risk_index/position_risk.h"

namespace {

double Holding(const PositionRisk& p, double greek) {
  // Converting before multiplying keeps large amounts from overflowing int. For 10 × 0.5 × 100 a
  // long position gives 500, a short one -500.
  const double value = static_cast<double>(p.current_amount) * greek * static_cast<double>(p.multiplier);
  return p.long_position ? value : -value;
}

}  // namespace

void ApplyHolding(PositionRisk& p, InstanceRisk& instance) {
  p.hold_delta = Holding(p, p.delta);
  p.hold_gamma = Holding(p, p.gamma);
  p.hold_theta = Holding(p, p.theta);
  p.hold_vega = Holding(p, p.vega);
  p.hold_rho = Holding(p, p.rho);
  instance.total_delta += p.hold_delta;
  instance.total_gamma += p.hold_gamma;
  instance.total_theta += p.hold_theta;
  instance.total_vega += p.hold_vega;
  instance.total_rho += p.hold_rho;
}

void AddMarketValue(const PositionRisk& p, const std::string& stock_type, double dividend_right_amount,
                    InstanceRisk& instance) {
  if (stock_type == "1" || stock_type == "F") {
    instance.stock_market_balance += (p.current_amount + dividend_right_amount) * p.last_price;
  } else if (stock_type == "(" || stock_type == ")") {
    // Stays unsigned by side: a short position adds a positive value to its own balance.
    const double value = static_cast<double>(p.current_amount) * p.last_price * p.multiplier;
    if (p.long_position) {
      instance.long_market_balance += value;
    } else {
      instance.short_market_balance += value;
    }
  }
}
