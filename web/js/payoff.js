// Payoff at expiry of a set of legs over the underlying price, for the charts. Pure functions.
//
// A leg is {code, direction "1" buy / "2" sell, unit, price}; `contracts` maps an option code to
// {type "C"/"P", strike, multiplier, expiry}. A code that is not an option is a stock leg whose
// unit counts shares. Money is per unit of the combination, as in the replies.

export function isOptionLeg(leg, contracts) { return contracts.has(String(leg.stock_code)); }

// Profit of one leg if the underlying ends at `s` (every option valued at its intrinsic value).
export function legPayoff(leg, contracts, s) {
  const sign = String(leg.entrust_direction) === "1" ? 1 : String(leg.entrust_direction) === "2" ? -1 : 0;
  const units = Number(leg.entrust_unit) || 0;
  const paid = Number(leg.entrust_price) || 0;
  const c = contracts.get(String(leg.stock_code));
  if (!c) return sign * units * (s - paid);
  const intrinsic = c.type === "C" ? Math.max(s - c.strike, 0) : Math.max(c.strike - s, 0);
  return sign * units * c.multiplier * (intrinsic - paid);
}

// The price range worth drawing: around the strikes (and the spot when known), never below 0.
export function payoffRange(legs, contracts, spot) {
  const strikes = legs.filter(l => isOptionLeg(l, contracts)).map(l => contracts.get(String(l.stock_code)).strike);
  const marks = strikes.concat(Number.isFinite(spot) && spot > 0 ? [spot] : []);
  if (marks.length === 0) return null;
  const lo = Math.min(...marks), hi = Math.max(...marks);
  const pad = Math.max((hi - lo) * 0.5, hi * 0.08);
  return [Math.max(0, lo - pad), hi + pad];
}

// Points of the whole payoff minus `fixedCost` (fees, deposit interest) on [lo, hi]: a grid plus
// every strike, so the kinks are exact. Empty when a leg's option is unknown.
export function payoffCurve(legs, contracts, range, fixedCost = 0, steps = 120) {
  if (!range) return [];
  const [lo, hi] = range;
  const xs = new Set();
  for (let i = 0; i <= steps; i++) xs.add(lo + (hi - lo) * i / steps);
  for (const l of legs) {
    const c = contracts.get(String(l.stock_code));
    if (c && c.strike > lo && c.strike < hi) xs.add(c.strike);
  }
  return [...xs].sort((a, b) => a - b).map(s => ({
    x: s,
    y: legs.reduce((sum, l) => sum + legPayoff(l, contracts, s), 0) - fixedCost,
  }));
}

// Prices where the curve crosses zero (linear between points).
export function breakevens(points) {
  const out = [];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1], b = points[i];
    if ((a.y < 0 && b.y >= 0) || (a.y >= 0 && b.y < 0)) {
      if (b.y === a.y) continue;
      out.push(a.x + (0 - a.y) * (b.x - a.x) / (b.y - a.y));
    }
  }
  return out;
}

// True when the option legs expire on more than one date (a calendar combination).
export function mixedExpiries(legs, contracts) {
  const dates = new Set(legs.filter(l => isOptionLeg(l, contracts)).map(l => contracts.get(String(l.stock_code)).expiry));
  return dates.size > 1;
}

// Widens `range` along the straight tails of the payoff (beyond the outer strikes) until the curve
// reaches the reported low or high yield, so a plan's chart spans the price band its figures came
// from; never past half the lowest or 1.5 times the highest strike. Returns the new range.
export function fitRange(legs, contracts, range, targets, fixedCost = 0) {
  if (!range) return range;
  const strikes = legs.filter(l => isOptionLeg(l, contracts)).map(l => contracts.get(String(l.stock_code)).strike);
  if (strikes.length === 0) return range;
  const f = s => legs.reduce((sum, l) => sum + legPayoff(l, contracts, s), 0) - fixedCost;
  const kmin = Math.min(...strikes), kmax = Math.max(...strikes);
  const limit = [Math.max(0, kmin * 0.5), kmax * 1.5];
  const wanted = targets.filter(Number.isFinite);
  const extend = (edge, toward, cap) => {
    const step = Math.abs(edge - toward) || Math.max(edge * 0.01, 0.001);
    const inner = edge + (toward > edge ? step : -step) * 0.5;
    const slope = (f(edge) - f(inner)) / (edge - inner);
    if (!Number.isFinite(slope) || Math.abs(slope) < 1e-9) return edge;
    let best = edge;
    for (const y of wanted) {
      const s = edge + (y - f(edge)) / slope;
      const outward = cap < edge ? s < edge : s > edge;
      if (!outward) continue;
      const clamped = cap < edge ? Math.max(s, cap) : Math.min(s, cap);
      if (Math.abs(clamped - edge) > Math.abs(best - edge)) best = clamped;
    }
    return best;
  };
  const lo = range[0] <= kmin ? extend(range[0], kmin, limit[0]) : range[0];
  const hi = range[1] >= kmax ? extend(range[1], kmax, limit[1]) : range[1];
  return [Math.min(lo, range[0]), Math.max(hi, range[1])];
}
