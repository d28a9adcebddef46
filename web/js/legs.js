// The legs of an opportunity or plan as a table, and its payoff at expiry as a chart.
import { lineChart } from "./chart.js";
import { contractMap, contractName, spotOf, underlyingOf } from "./contracts.js";
import { el } from "./dom.js";
import { date, money, price } from "./format.js";
import { col, t } from "./i18n.js";
import { breakevens, fitRange, mixedExpiries, payoffCurve, payoffRange } from "./payoff.js";

export function legsTable(legs) {
  const contracts = contractMap();
  const head = ["entrust_direction", "entrust_unit", "stock_code", "contract_name", "option_kind", "exercise_price",
                "multiplier", "entrust_price", "exercise_date", "expiration_days"];
  const table = el("table", { class: "legs" });
  table.appendChild(el("thead", {}, el("tr", {}, ...head.map(h => el("th", {}, col(h))))));
  const body = el("tbody");
  for (const leg of legs) {
    const c = contracts.get(String(leg.stock_code));
    const side = String(leg.entrust_direction);
    const kind = c ? (c.type === "C" ? t("call_opt") : t("put_opt")) : t("stock");
    body.appendChild(el("tr", { class: side === "1" ? "buy" : side === "2" ? "sell" : "" },
      el("td", { class: "side" }, t("side_" + side) || side),
      el("td", { class: "num" }, String(leg.entrust_unit ?? "")),
      el("td", { class: "text mono" }, String(leg.stock_code ?? "")),
      el("td", { class: "text" }, contractName(leg.stock_code)),
      el("td", { class: "text" }, kind),
      el("td", { class: "num" }, c ? c.strike.toFixed(3) : ""),
      el("td", { class: "num" + (c && c.adjusted ? " adjusted" : ""), title: c && c.adjusted ? t("adjusted") : null },
        c ? String(c.multiplier) + (c.adjusted ? " A" : "") : ""),
      el("td", { class: "num" }, price(leg.entrust_price)),
      el("td", { class: "num" }, date(leg.exercise_date || (c && c.expiry))),
      el("td", { class: "num" }, leg.expiration_days ? String(leg.expiration_days) : "")));
  }
  table.appendChild(body);
  return table;
}

// The payoff at expiry of `legs` minus `fixedCost`; with `hlines` (low/high yield) drawn dashed.
// `fitYields`: widen the range until the curve reaches these figures (a plan's price band).
export function payoffBlock(legs, { fixedCost = 0, hlines = [], note = "", fitYields = null } = {}) {
  const contracts = contractMap();
  const underlying = legs.map(l => underlyingOf(l.stock_code)).find(Boolean) || "";
  const spot = spotOf(underlying);
  let range = payoffRange(legs, contracts, spot);
  if (fitYields) range = fitRange(legs, contracts, range, fitYields, fixedCost);
  const points = payoffCurve(legs, contracts, range, fixedCost);
  const box = el("div", { class: "payoff" }, el("div", { class: "chart-title" }, t("payoff") + (underlying ? " · " + underlying : "")));
  if (points.length === 0) {
    box.appendChild(el("div", { class: "muted" }, t("no_rows")));
    return box;
  }
  const markers = breakevens(points).map(x => ({ x, text: x.toFixed(3), color: "#d29922" }));
  if (Number.isFinite(spot)) markers.push({ x: spot, text: t("board_spot") + " " + spot.toFixed(3), color: "#58a6ff" });
  box.appendChild(lineChart({
    series: [{ points, color: "#e6edf3" }], markers, hlines, fillSign: true,
    xLabel: t("payoff_axis_x"), yLabel: t("payoff_axis_y"), width: 460, height: 210,
  }));
  const lo = Math.min(...points.map(p => p.y)), hi = Math.max(...points.map(p => p.y));
  box.appendChild(el("div", { class: "muted small" }, `${range[0].toFixed(3)} – ${range[1].toFixed(3)}: ${money(lo)} … ${money(hi)}`));
  if (mixedExpiries(legs, contracts)) box.appendChild(el("div", { class: "muted small" }, t("payoff_note_calendar")));
  if (note) box.appendChild(el("div", { class: "muted small" }, note));
  return box;
}
