// European option values under Black-Scholes (no dividends) for the host's table service 5016:
// implied volatility from a market price, then the theoretical price and Greeks. Pure functions.
#pragma once

#include <optional>

namespace arbihost {

enum class OptionKind { kCall, kPut };

struct BlackScholesInputs {
  OptionKind kind = OptionKind::kCall;
  double spot = 0.0;    // underlying price
  double strike = 0.0;
  double rate = 0.0;    // continuously compounded risk-free rate per year
  double years = 0.0;   // time to expiry in years (calendar days / 365)
};

// Theta is per calendar day; Vega and Rho are per 1% (0.01) move of volatility and rate.
struct OptionFigures {
  double theory_price = 0.0;
  double delta = 0.0;
  double gamma = 0.0;
  double theta = 0.0;
  double vega = 0.0;
  double rho = 0.0;
};

// True when spot, strike and years are positive and finite (the model needs all three).
bool UsableInputs(const BlackScholesInputs& inputs);

// The volatility at which the model price equals `price`; empty when the inputs are unusable or no
// volatility reproduces the price (for example a price below the discounted intrinsic value).
std::optional<double> ImpliedVolatility(const BlackScholesInputs& inputs, double price);

// Price and Greeks at `volatility` (> 0); empty when the inputs are unusable.
std::optional<OptionFigures> PriceOption(const BlackScholesInputs& inputs, double volatility);

}  // namespace arbihost
