// The option contracts of the board (from GET /api/board), for leg details and payoff charts:
// code -> {code, underlying, type "C"/"P", strike, multiplier, adjusted, expiry}.
import { getJson } from "./api.js";
import { getLang } from "./i18n.js";

const contracts = new Map();
const underlyings = new Map();  // code -> {code, market, months, quote}
let loading = null;
let loadedAt = 0;

export function contractMap() { return contracts; }
export function underlyingList() { return [...underlyings.values()]; }
export function underlyingOf(code) {
  const c = contracts.get(String(code));
  return c ? c.underlying : underlyings.has(String(code)) ? String(code) : "";
}
export function spotOf(underlying) {
  const u = underlyings.get(String(underlying));
  const q = u && u.quote;
  return q && q.last > 0 ? q.last : NaN;
}

// Loads the board once, and again when asked with `force` or after five minutes.
export function loadContracts(force = false) {
  if (loading) return loading;
  if (!force && loadedAt && Date.now() - loadedAt < 300000) return Promise.resolve(contracts);
  loading = (async () => {
    try {
      const list = await getJson("/api/board");
      for (const u of list.underlyings || []) {
        underlyings.set(u.code, u);
        const board = await getJson("/api/board?underlying=" + encodeURIComponent(u.code));
        for (const c of board.contracts || []) {
          contracts.set(String(c.code), {
            code: String(c.code), underlying: u.code, type: c.type, strike: Number(c.strike),
            multiplier: Number(c.multiplier), adjusted: !!c.adjusted, expiry: Number(c.expiry),
          });
        }
      }
      loadedAt = Date.now();
    } catch (e) {
      console.warn("board not loaded:", e.message);
    } finally {
      loading = null;
    }
    return contracts;
  })();
  return loading;
}

const MONTHS_EN = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// The exchange's way of naming a contract: 510050购2月2500 (A for an adjusted contract).
export function contractName(code) {
  const c = contracts.get(String(code));
  if (!c) return underlyings.has(String(code)) ? String(code) : "";
  const month = Math.floor(c.expiry / 100) % 100;
  if (getLang() === "en") {
    return `${c.underlying} ${MONTHS_EN[month - 1] || month} ${c.strike.toFixed(3)} ${c.type === "C" ? "Call" : "Put"}${c.adjusted ? " A" : ""}`;
  }
  return `${c.underlying}${c.type === "C" ? "购" : "沽"}${month}月${Math.round(c.strike * 1000)}${c.adjusted ? "A" : ""}`;
}
