// The arbitrage bounds of the seven strategies as plain functions of prices (per share), exercise
// prices and multipliers. Each answers whether the bound is broken and the low and high yield of the
// trade that captures it (money per combination unit, before deposit interest and fee).
#pragma once

#include "arbitrage/opportunity.h"

namespace arbi_bounds {

struct Bound {
  bool holds = false;
  double low = 0.0;
  double high = 0.0;
};

// Per-share prices and strike gaps are compared with this tolerance, far below the smallest tick,
// so that sums that are equal in decimals compare equal although their doubles differ in the last bits.
inline constexpr double kPriceEpsilon = 1e-9;
inline bool Less(double a, double b) { return a < b - kPriceEpsilon; }           // a < b, strict
inline bool AtLeast(double a, double b) { return a >= b - kPriceEpsilon; }       // a >= b

// Vertical call, sell 1 buy 2: K2 - K1 < B1 - A2.
inline bool VerticalCallUpperHolds(double b1, double a2, double k1, double k2) { return Less(k2 - k1, b1 - a2); }
inline Bound VerticalCallUpper(double b1, double a2, double k1, double k2, double m1, double m2) {
  double high = m1 * b1 - m2 * a2;
  return {VerticalCallUpperHolds(b1, a2, k1, k2), high - m2 * k2 + m1 * k1, high};
}
// Vertical call, buy 1 sell 2: B2 >= A1.
inline bool VerticalCallLowerHolds(double a1, double b2) { return AtLeast(b2, a1); }
inline Bound VerticalCallLower(double a1, double b2, double k1, double k2, double m1, double m2) {
  double low = m2 * b2 - m1 * a1;
  return {VerticalCallLowerHolds(a1, b2), low, low - m1 * k1 + m2 * k2};
}
// Vertical put, buy 1 sell 2: K2 - K1 < B2 - A1.
inline bool VerticalPutUpperHolds(double a1, double b2, double k1, double k2) { return Less(k2 - k1, b2 - a1); }
inline Bound VerticalPutUpper(double a1, double b2, double k1, double k2, double m1, double m2) {
  double high = m2 * b2 - m1 * a1;
  return {VerticalPutUpperHolds(a1, b2, k1, k2), high - m2 * k2 + m1 * k1, high};
}
// Vertical put, sell 1 buy 2: B1 >= A2.
inline bool VerticalPutLowerHolds(double b1, double a2) { return AtLeast(b1, a2); }
inline Bound VerticalPutLower(double b1, double a2, double k1, double k2, double m1, double m2) {
  double low = m1 * b1 - m2 * a2;
  return {VerticalPutLowerHolds(b1, a2), low, low - m1 * k1 + m2 * k2};
}

// Butterfly, sell wings buy two bodies: K2 - K1 < B1 + B3 - 2 A2.
inline bool ButterflyUpperHolds(double b1, double a2, double b3, double k1, double k2) {
  return Less(k2 - k1, b1 + b3 - 2 * a2);
}
inline Bound ButterflyUpper(double b1, double a2, double b3, double k1, double k2, double m1, double m2,
                            double m3) {
  double high = m1 * b1 + m3 * b3 - 2 * a2 * m2;
  return {ButterflyUpperHolds(b1, a2, b3, k1, k2), high - m2 * k2 + m1 * k1, high};
}
// Butterfly, buy wings sell two bodies: 2 B2 > A1 + A3.
inline bool ButterflyLowerHolds(double a1, double b2, double a3) { return Less(a1 + a3, 2 * b2); }
inline Bound ButterflyLower(double a1, double b2, double a3, double k1, double k2, double m1, double m2,
                            double m3) {
  double low = 2 * b2 * m2 - a1 * m1 - a3 * m3;
  return {ButterflyLowerHolds(a1, b2, a3), low, low - k1 * m1 + k2 * m2};
}

// Condor, sell outer buy inner: K2 - K1 < B1 + B4 - A2 - A3.
inline bool CondorUpperHolds(double b1, double a2, double a3, double b4, double k1, double k2) {
  return Less(k2 - k1, b1 + b4 - a2 - a3);
}
inline Bound CondorUpper(double b1, double a2, double a3, double b4, double k1, double k2, double m1,
                         double m2, double m3, double m4) {
  double high = m1 * b1 + m4 * b4 - m2 * a2 - m3 * a3;
  return {CondorUpperHolds(b1, a2, a3, b4, k1, k2), high - m2 * k2 + m1 * k1, high};
}
// Condor, buy outer sell inner: B2 + B3 > A1 + A4.
inline bool CondorLowerHolds(double a1, double b2, double b3, double a4) { return Less(a1 + a4, b2 + b3); }
inline Bound CondorLower(double a1, double b2, double b3, double a4, double k1, double k2, double m1,
                         double m2, double m3, double m4) {
  double low = m2 * b2 + m3 * b3 - m1 * a1 - m4 * a4;
  return {CondorLowerHolds(a1, b2, b3, a4), low, low - m1 * k1 + m2 * k2};
}

// Call dearer than its stock: S ask < C bid (sell the call, buy M shares).
inline Bound DeviationCallUpper(double c_bid, double s_ask, double k, double m) {
  double low = c_bid * m - s_ask * m;
  return {Less(s_ask, c_bid), low, low + m * k};
}
// Put dearer than its strike: K < P bid (sell the put).
inline Bound DeviationPutUpper(double p_bid, double k, double m) {
  double high = p_bid * m;
  return {Less(k, p_bid), high - k * m, high};
}
// Put cheaper than its exercise value: K - S ask > P ask (buy the put, buy M shares).
inline Bound DeviationPutLower(double p_ask, double s_ask, double k, double m) {
  return {Less(p_ask, k - s_ask), k * m - p_ask * m - s_ask * m, UNBOUNDED_YIELD};
}

// Conversion: S ask + P ask < C bid + K (sell the call, buy the put, buy Mc shares).
inline Bound Parity(double c_bid, double p_ask, double s_ask, double k, double mc, double mp) {
  double y = mc * k - mp * p_ask - mc * s_ask + mc * c_bid;
  return {Less(s_ask + p_ask, c_bid + k), y, y};
}

// Forward box: C2 ask - P2 bid + K2 < C1 bid - P1 ask + K1.
inline bool BoxForwardHolds(double c1_bid, double p1_ask, double c2_ask, double p2_bid, double k1, double k2) {
  return Less(c2_ask - p2_bid + k2, c1_bid - p1_ask + k1);
}
inline Bound BoxForward(double c1_bid, double p1_ask, double c2_ask, double p2_bid, double k1, double k2,
                        double mc1, double mp1, double mc2, double mp2) {
  double y = (c1_bid * mc1 - p1_ask * mp1 + k1 * mc1) - (c2_ask * mc2 - p2_bid * mp2 + k2 * mc2);
  return {BoxForwardHolds(c1_bid, p1_ask, c2_ask, p2_bid, k1, k2), y, y};
}
// Reverse box: C2 bid - P2 ask + K2 > C1 ask - P1 bid + K1.
inline bool BoxReverseHolds(double c1_ask, double p1_bid, double c2_bid, double p2_ask, double k1, double k2) {
  return Less(c1_ask - p1_bid + k1, c2_bid - p2_ask + k2);
}
inline Bound BoxReverse(double c1_ask, double p1_bid, double c2_bid, double p2_ask, double k1, double k2,
                        double mc1, double mp1, double mc2, double mp2) {
  double y = (c2_bid * mc2 - p2_ask * mp2 + k2 * mc2) - (c1_ask * mc1 - p1_bid * mp1 + k1 * mc1);
  return {BoxReverseHolds(c1_ask, p1_bid, c2_bid, p2_ask, k1, k2), y, y};
}

// Reverse rolling: C2 bid - P2 ask > C1 ask - P1 bid; k1 of the near call, k2 of the far call.
inline Bound RollingReverse(double c1_ask, double p1_bid, double c2_bid, double p2_ask, double k1, double k2,
                            double mc1, double mp1, double mc2, double mp2) {
  double y = (c2_bid * mc2 - p2_ask * mp2 + k2 * mc2) - (c1_ask * mc1 - p1_bid * mp1 + k1 * mc1);
  return {Less(c1_ask - p1_bid, c2_bid - p2_ask), y, y};
}

}  // namespace arbi_bounds
