/*
 * Prices European options by way of QuantLib's Black formula, which works on forward prices. Both
 * entry points reject unusable inputs first, then derive the discount factor exp(-rate * years)
 * and the forward from today's spot. A caller holding a market price solves for the volatility and
 * passes it on to the pricing step. Standard exceptions thrown by QuantLib come back as an empty
 * optional.
 */
#include "platform/host/black_scholes.h"

#include <cmath>
#include <exception>

#include <ql/pricingengines/blackcalculator.hpp>
#include <ql/pricingengines/blackformula.hpp>

namespace arbihost {
namespace {

QuantLib::Option::Type ToQuantLib(OptionKind kind) {
  return kind == OptionKind::kCall ? QuantLib::Option::Call : QuantLib::Option::Put;
}

bool PositiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

bool UsableInputs(const BlackScholesInputs& in) {
  // The rate need only be finite: zero and modestly negative rates still give a positive discount
  // factor.
  return PositiveFinite(in.spot) && PositiveFinite(in.strike) && PositiveFinite(in.years) &&
         std::isfinite(in.rate);
}

std::optional<double> ImpliedVolatility(const BlackScholesInputs& in, double price) {
  if (!UsableInputs(in) || !PositiveFinite(price)) return std::nullopt;
  try {
    const double discount = std::exp(-in.rate * in.years);
    // Spot 3.0, rate 0.02 and 0.1 years give a discount near 0.9980 and a forward near 3.0060.
    const double forward = in.spot / discount;
    // blackFormula works on the forward price; the market price is today's, so undiscount it.
    const double std_dev = QuantLib::blackFormulaImpliedStdDev(
        ToQuantLib(in.kind), in.strike, forward, price, discount, 0.0, QuantLib::Null<QuantLib::Real>(),
        1.0e-12, 200);
    if (!PositiveFinite(std_dev)) return std::nullopt;
    // The solver returns volatility times the root of time, so 0.10 over 0.25 years becomes 0.20 a
    // year.
    return std_dev / std::sqrt(in.years);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<OptionFigures> PriceOption(const BlackScholesInputs& in, double volatility) {
  if (!UsableInputs(in) || !PositiveFinite(volatility)) return std::nullopt;
  try {
    const double discount = std::exp(-in.rate * in.years);
    const double forward = in.spot / discount;
    const QuantLib::BlackCalculator calc(ToQuantLib(in.kind), in.strike, forward,
                                         volatility * std::sqrt(in.years), discount);
    OptionFigures out;
    out.theory_price = calc.value();
    out.delta = calc.delta(in.spot);
    out.gamma = calc.gamma(in.spot);
    out.theta = calc.theta(in.spot, in.years) / 365.0;  // per calendar day
    out.vega = calc.vega(in.years) / 100.0;             // per 1% of volatility
    out.rho = calc.rho(in.years) / 100.0;               // per 1% of the rate
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace arbihost
