// The T-board of one underlying and month: calls left, strikes in the middle, puts right, with
// the implied volatility and Delta of the host's table service, and the volatility smile.
import { getJson } from "./api.js";
import { lineChart } from "./chart.js";
import { el } from "./dom.js";
import { date, daysUntil, fixed, integer, percent, price } from "./format.js";
import { t } from "./i18n.js";

const REFRESH_MS = 3000;
const SIDE = ["bid_volume", "bid", "ask", "ask_volume", "last", "iv", "delta"];

export class ViewBoard {
  constructor(ctx) { this.ctx = ctx; this.board = null; this.list = null; }

  async mount(formBox, body) {
    this.formBox = formBox;
    this.body = body;
    try {
      this.list = await getJson("/api/board");
    } catch (e) {
      body.replaceChildren(el("div", { class: "error" }, e.message));
      return;
    }
    const saved = (() => { try { return JSON.parse(localStorage.getItem("arbimonitor.board") || "{}"); } catch { return {}; } })();
    this.underlying = saved.underlying || (this.list.underlyings[0] || {}).code;
    if (!this.list.underlyings.some(u => u.code === this.underlying)) this.underlying = (this.list.underlyings[0] || {}).code;
    this.month = saved.month;
    this.buildForm();
    this.load();
  }

  buildForm() {
    const u = this.list.underlyings.find(x => x.code === this.underlying) || { months: [] };
    if (!u.months.includes(Number(this.month))) this.month = u.months[0];
    const us = el("select", { id: "board-underlying", onchange: e => { this.underlying = e.target.value; this.month = null; this.buildForm(); this.load(); } },
      ...this.list.underlyings.map(x => el("option", { value: x.code, selected: x.code === this.underlying }, x.code)));
    const ms = el("select", { id: "board-month", onchange: e => { this.month = Number(e.target.value); this.load(); } },
      ...u.months.map(m => el("option", { value: m, selected: Number(m) === Number(this.month) }, String(m))));
    this.formBox.replaceChildren(el("form", { class: "params", onsubmit: e => { e.preventDefault(); this.load(); } },
      el("label", { class: "field" }, el("span", { class: "name" }, t("board_underlying")), us),
      el("label", { class: "field" }, el("span", { class: "name" }, t("board_month")), ms),
      el("span", { class: "muted" }, t("refresh_every", { s: REFRESH_MS / 1000 }))));
  }

  async load() {
    clearTimeout(this.timer);
    if (!this.underlying || !this.month) return;
    try { localStorage.setItem("arbimonitor.board", JSON.stringify({ underlying: this.underlying, month: this.month })); } catch { /* not kept */ }
    const want = this.underlying + "|" + this.month;
    try {
      const board = await getJson(`/api/board?underlying=${encodeURIComponent(this.underlying)}&month=${encodeURIComponent(this.month)}`);
      if (want !== this.underlying + "|" + this.month) return;
      this.board = board;
      this.ctx.state(this, { state: "answered", lastPush: Date.now() });
      this.render();
    } catch (e) {
      this.ctx.state(this, { state: "reconnecting", error: e.message });
    }
    if (this.ctx.isActive(this)) this.timer = setTimeout(() => this.load(), REFRESH_MS);
  }

  shown() { this.load(); }

  render() {
    const b = this.board;
    const spot = b.underlying.quote && b.underlying.quote.last;
    // Rows by (strike, adjusted): the adjusted series gets rows of its own.
    const rows = new Map();
    for (const c of b.contracts) {
      const key = c.strike.toFixed(4) + (c.adjusted ? "A" : "");
      const r = rows.get(key) || { strike: c.strike, adjusted: c.adjusted, multiplier: c.multiplier };
      r[c.type === "C" ? "call" : "put"] = c;
      rows.set(key, r);
    }
    const list = [...rows.values()].sort((a, b) => a.strike - b.strike || Number(a.adjusted) - Number(b.adjusted));
    let atm = null;
    if (spot > 0) for (const r of list) if (!r.adjusted && (!atm || Math.abs(r.strike - spot) < Math.abs(atm.strike - spot))) atm = r;
    const expiry = (b.contracts[0] || {}).expiry;
    const head = el("div", { class: "board-head" },
      el("b", {}, b.underlying.code), " ", t("board_spot"), " ", el("b", { class: "mono" }, spot ? spot.toFixed(3) : "—"),
      "  ·  ", date(expiry), "  ·  ", t("board_days", { d: daysUntil(expiry) ?? "" }));
    const label = k => ({ bid_volume: t("bid_vol"), bid: t("bid"), ask: t("ask"), ask_volume: t("ask_vol"), last: t("last"), iv: t("iv"), delta: t("delta") }[k]);
    const table = el("table", { class: "tboard grid" });
    table.appendChild(el("thead", {},
      el("tr", {}, el("th", { colspan: SIDE.length, class: "calls" }, t("call_opt")), el("th", {}, ""), el("th", { colspan: SIDE.length, class: "puts" }, t("put_opt"))),
      el("tr", {}, ...[...SIDE].reverse().map(k => el("th", { class: "num" }, label(k))), el("th", { class: "strike" }, t("strike")),
        ...SIDE.map(k => el("th", { class: "num" }, label(k))))));
    const cell = (c, k, itm) => {
      const q = (c && c.quote) || {};
      const v = k === "iv" ? percent(c && c.iv, 1) : k === "delta" ? fixed(c && c.delta, 3)
        : k.endsWith("volume") ? integer(q[k]) : price(q[k]);
      return el("td", { class: "num " + k + (itm ? " itm" : "") }, c ? v : "");
    };
    const tbody = el("tbody");
    for (const r of list) {
      const callItm = spot > 0 && r.strike < spot, putItm = spot > 0 && r.strike > spot;
      tbody.appendChild(el("tr", { class: "row" + (r === atm ? " atm" : "") + (r.adjusted ? " adjusted" : "") },
        ...[...SIDE].reverse().map(k => cell(r.call, k, callItm)),
        el("td", { class: "strike", title: r.adjusted ? t("adjusted") + " ×" + r.multiplier : null }, r.strike.toFixed(3) + (r.adjusted ? " A" : "")),
        ...SIDE.map(k => cell(r.put, k, putItm))));
    }
    table.appendChild(tbody);
    const std = list.filter(r => !r.adjusted);
    const smile = lineChart({
      series: [
        { name: t("call_opt"), color: "#f85149", dots: true, points: std.filter(r => r.call && r.call.iv).map(r => ({ x: r.strike, y: r.call.iv })) },
        { name: t("put_opt"), color: "#3fb950", dots: true, points: std.filter(r => r.put && r.put.iv).map(r => ({ x: r.strike, y: r.put.iv })) },
      ],
      markers: spot > 0 ? [{ x: spot, text: spot.toFixed(3), color: "#58a6ff" }] : [],
      xLabel: t("strike"), yLabel: t("smile_axis_y"), width: 420, height: 230, yFormat: v => (v * 100).toFixed(0) + "%",
    });
    this.body.replaceChildren(head, el("div", { class: "board-layout" }, el("div", { class: "board-table" }, table),
      el("div", { class: "smile" }, el("div", { class: "chart-title" }, t("smile")), smile)));
    this.ctx.rendered(this);
  }

  csv() {
    const header = ["code", "type", "strike", "expiry", "multiplier", "bid", "ask", "last", "bid_volume", "ask_volume", "iv", "delta"];
    const rows = ((this.board && this.board.contracts) || []).map(c => [c.code, c.type, c.strike, c.expiry, c.multiplier,
      c.quote && c.quote.bid, c.quote && c.quote.ask, c.quote && c.quote.last, c.quote && c.quote.bid_volume, c.quote && c.quote.ask_volume, c.iv, c.delta]);
    return { name: `board-${this.underlying}-${this.month}`, header, rows };
  }

  close() { clearTimeout(this.timer); }
}
