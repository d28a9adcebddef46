// Closed-form Black-Scholes values written out with std::erf, for tests that check the QuantLib-based
// pricing independently. Same units as OptionFigures: Theta per day, Vega and Rho per 1%.
#pragma once

#include <cmath>

#include "platform/host/black_scholes.h"

namespace arbihost::reference {

inline double NormCdf(double x) { return 0.5 * (1.0 + std::erf(x / std::sqrt(2.0))); }
inline double NormPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

inline OptionFigures ClosedForm(const BlackScholesInputs& in, double vol) {
  const double s = in.spot, k = in.strike, r = in.rate, t = in.years;
  const double sqrt_t = std::sqrt(t);
  const double d1 = (std::log(s / k) + (r + 0.5 * vol * vol) * t) / (vol * sqrt_t);
  const double d2 = d1 - vol * sqrt_t;
  const double df = std::exp(-r * t);
  OptionFigures f;
  f.gamma = NormPdf(d1) / (s * vol * sqrt_t);
  f.vega = s * NormPdf(d1) * sqrt_t / 100.0;
  const double decay = -s * NormPdf(d1) * vol / (2.0 * sqrt_t);
  if (in.kind == OptionKind::kCall) {
    f.theory_price = s * NormCdf(d1) - k * df * NormCdf(d2);
    f.delta = NormCdf(d1);
    f.theta = (decay - r * k * df * NormCdf(d2)) / 365.0;
    f.rho = k * t * df * NormCdf(d2) / 100.0;
  } else {
    f.theory_price = k * df * NormCdf(-d2) - s * NormCdf(-d1);
    f.delta = NormCdf(d1) - 1.0;
    f.theta = (decay + r * k * df * NormCdf(-d2)) / 365.0;
    f.rho = -k * t * df * NormCdf(-d2) / 100.0;
  }
  return f;
}

}  // namespace arbihost::reference
