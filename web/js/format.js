// Number and time formatting shared by the views. Pure functions.
export const UNBOUNDED_YIELD = 99999999.99;

// True for the yield that stands for an unbounded upside (and for ratios derived from it).
export function isUnbounded(value) { return typeof value === "number" && value >= UNBOUNDED_YIELD - 0.005; }

// One formatter per digit count: making an Intl.NumberFormat per call costs more than the render.
const formatters = new Map();
function grouped(value, digits) {
  let f = formatters.get(digits);
  if (!f) {
    f = new Intl.NumberFormat("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
    formatters.set(digits, f);
  }
  return f.format(value);
}

export function money(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return grouped(value, 2);
}

export function price(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return value.toFixed(4);
}

export function percent(value, digits = 2) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return (value * 100).toFixed(digits) + "%";
}

export function integer(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return grouped(Math.trunc(value), 0);
}

export function fixed(value, digits) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  return value.toFixed(digits);
}

// 20270224 -> "2027-02-24"; 0 or nonsense -> "".
export function date(value) {
  const n = Number(value);
  if (!Number.isInteger(n) || n < 19000101) return "";
  const s = String(n);
  return s.slice(0, 4) + "-" + s.slice(4, 6) + "-" + s.slice(6, 8);
}

// Milliseconds as "45s", "3m 05s", "2h 07m".
export function duration(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "";
  const s = Math.floor(ms / 1000);
  if (s < 60) return s + "s";
  const m = Math.floor(s / 60);
  if (m < 60) return m + "m " + String(s % 60).padStart(2, "0") + "s";
  return Math.floor(m / 60) + "h " + String(m % 60).padStart(2, "0") + "m";
}

export function clock(ms) {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map(x => String(x).padStart(2, "0")).join(":");
}

// Whole calendar days from `now` (ms) to the local midnight of YYYYMMDD; 0 for the past.
export function daysUntil(yyyymmdd, now = Date.now()) {
  const n = Number(yyyymmdd);
  if (!Number.isInteger(n) || n < 19000101) return null;
  const end = new Date(Math.floor(n / 10000), Math.floor(n / 100) % 100 - 1, n % 100).getTime();
  const x = (end - now) / 86400000;
  return x > 0 ? Math.floor(x + 1) : 0;
}

// A class for a signed figure: "pos", "neg" or "".
export function signClass(value) {
  if (typeof value !== "number" || !Number.isFinite(value) || Math.abs(value) < 1e-9) return "";
  return value > 0 ? "pos" : "neg";
}
