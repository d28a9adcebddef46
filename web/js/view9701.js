// 9701: the open arbitrage opportunities, one group per strategy, best first; rows expand to
// their legs and payoff at expiry; new rows and vanished rows are marked for a few seconds.
import { streamUrl } from "./api.js";
import { loadContracts } from "./contracts.js";
import { cells, el, headerRow, sortRows } from "./dom.js";
import { daysUntil, duration, integer, isUnbounded, money, percent, signClass } from "./format.js";
import { buildForm } from "./form.js";
import { col, STRATEGIES, strategyName, t } from "./i18n.js";
import { legsTable, payoffBlock } from "./legs.js";
import { LiveStream } from "./stream.js";

const MARK_MS = 4000;  // how long new and vanished rows stay marked

export function rowKey(row) { return [row.invest_plan_type, row.invest_plan_name, row.arbi_type].join("|"); }

// Days to expiry: the reply's column, else the longest of the option legs' days.
export function daysOf(row) {
  if (typeof row.days_to_expiry === "number") return { value: row.days_to_expiry, computed: false };
  const legs = (row.stock_detail && row.stock_detail.rows) || [];
  let days = 0;
  for (const l of legs) {
    const d = Number(l.expiration_days) || daysUntil(l.exercise_date) || 0;
    days = Math.max(days, d);
  }
  return { value: days || null, computed: true };
}

// Annual yield: the reply's column, else low yield ratio × 365 / days.
export function annualOf(row) {
  if (typeof row.annual_yield_ratio === "number") return { value: row.annual_yield_ratio, computed: false };
  const days = daysOf(row).value;
  if (!days || typeof row.low_yield_ratio !== "number") return { value: null, computed: true };
  return { value: row.low_yield_ratio * 365 / Math.max(days, 1), computed: true };
}

const yieldText = v => (isUnbounded(v) ? t("unbounded") : money(v));

export class View9701 {
  constructor(ctx) {
    this.ctx = ctx;
    this.stream = null;
    this.reply = null;
    this.sort = null;
    this.expanded = new Set();
    this.firstSeen = new Map();  // key -> ms the page first saw it (when the reply has no age)
    this.previous = new Map();   // key -> row of the last push
    this.appeared = new Map();   // key -> ms
    this.vanished = new Map();   // key -> {row, at}
    this.renderMs = [];
  }

  mount(formBox, body) {
    this.body = body;
    this.form = buildForm(formBox, "9701", t("subscribe"), values => this.subscribe(values));
    this.form.submit();
  }

  subscribe(values) {
    if (this.stream) this.stream.close();
    this.values = values;
    this.reply = null;
    this.previous.clear();
    this.appeared.clear();
    this.vanished.clear();
    loadContracts();
    this.stream = new LiveStream(streamUrl("9701", values), values.SleepMs, {
      onPush: reply => this.push(reply),
      onState: s => this.ctx.state(this, s),
    });
    this.render();
  }

  columns() {
    const present = new Set(((this.reply && this.reply.columns) || []).map(c => c.name));
    const computedTip = r => (r._days.computed || r._annual.computed ? t("computed") : null);
    const cols = [
      { key: "invest_plan_name", get: r => r.invest_plan_name, cls: () => "plan" },
      { key: "arbi_type", get: r => r.arbi_type, text: r => t("arbi_" + r.arbi_type) },
      { key: "low_yield", num: true, get: r => r.low_yield, text: r => money(r.low_yield), cls: r => signClass(r.low_yield) },
      { key: "high_yield", num: true, get: r => r.high_yield, text: r => yieldText(r.high_yield), cls: r => (isUnbounded(r.high_yield) ? "unbounded" : signClass(r.high_yield)) },
      { key: "low_yield_ratio", num: true, get: r => r.low_yield_ratio, text: r => percent(r.low_yield_ratio) },
      { key: "heigh_yield_ratio", num: true, get: r => r.heigh_yield_ratio, text: r => (isUnbounded(r.high_yield) ? t("unbounded") : percent(r.heigh_yield_ratio)) },
      { key: "annual_yield_ratio", num: true, get: r => r._annual.value, text: r => percent(r._annual.value),
        cls: r => (r._annual.computed ? "computed" : ""), tip: computedTip },
      { key: "days_to_expiry", num: true, get: r => r._days.value, text: r => (r._days.value ?? "") + "",
        cls: r => (r._days.computed ? "computed" : ""), tip: computedTip },
      { key: "open_amount", num: true, get: r => r.open_amount, text: r => integer(r.open_amount) },
    ];
    if (present.has("capital")) cols.push({ key: "capital", num: true, get: r => r.capital, text: r => money(r.capital) });
    cols.push(
      { key: "total_cost", num: true, get: r => r.total_cost, text: r => money(r.total_cost) },
      { key: "deposit_value", num: true, get: r => r.deposit_value, text: r => money(r.deposit_value) },
      { key: "deposit_Interest", num: true, get: r => r.deposit_Interest, text: r => money(r.deposit_Interest) },
      { key: "total_fee", num: true, get: r => r.total_fee, text: r => money(r.total_fee) },
      { key: "alive_ms", num: true, get: r => r._age.value, text: r => duration(r._age.value),
        cls: r => (r._age.computed ? "computed" : ""), tip: r => (r._age.computed ? t("computed") : null) });
    for (const c of cols) c.label = col(c.key);
    return cols;
  }

  // Rows of the reply with the figures the page derives, and the new/vanished bookkeeping.
  push(reply) {
    const now = Date.now();
    if (reply.rows && reply.columns && reply.columns.some(c => c.name === "error_no" || c.name === "error_code")) {
      this.reply = reply;
      this.error = (reply.rows[0] || {}).error_info || (reply.rows[0] || {}).error_msg || t("error_reply");
      this.render();
      return;
    }
    this.error = "";
    const current = new Map();
    for (const row of reply.rows || []) {
      const key = rowKey(row);
      row._key = key;
      if (!this.firstSeen.has(key)) this.firstSeen.set(key, now);
      row._days = daysOf(row);
      row._annual = annualOf(row);
      row._age = typeof row.alive_ms === "number" ? { value: row.alive_ms, computed: false }
                                                  : { value: now - this.firstSeen.get(key), computed: true };
      current.set(key, row);
      if (this.previous.size && !this.previous.has(key)) this.appeared.set(key, now);
      this.vanished.delete(key);
    }
    for (const [key, row] of this.previous) {
      if (!current.has(key)) this.vanished.set(key, { row, at: now });
    }
    for (const key of this.firstSeen.keys()) if (!current.has(key) && !this.vanished.has(key)) this.firstSeen.delete(key);
    this.previous = current;
    this.reply = reply;
    this.ctx.alerter.check([...current.values()].map(r => ({
      key: r._key, strategy: String(r.invest_plan_type), name: r.invest_plan_name, annual: r._annual.value,
      open_amount: r.open_amount, low_yield: r.low_yield,
    })));
    this.render();
  }

  render() {
    const started = performance.now();
    const now = Date.now();
    for (const [k, at] of this.appeared) if (now - at > MARK_MS) this.appeared.delete(k);
    for (const [k, v] of this.vanished) if (now - v.at > MARK_MS) this.vanished.delete(k);
    const columns = this.columns();
    const groups = new Map(STRATEGIES.map(s => [s, []]));
    for (const row of (this.reply && !this.error && this.reply.rows) || []) {
      const g = groups.get(String(row.invest_plan_type));
      if (g) g.push(row);
    }
    const gone = new Map(STRATEGIES.map(s => [s, []]));
    for (const { row } of this.vanished.values()) gone.get(String(row.invest_plan_type))?.push(row);
    const wanted = new Set(String((this.values && this.values.invest_plan_type) || "").split(","));
    const out = [];
    if (this.error) out.push(el("div", { class: "error" }, this.error));
    for (const s of STRATEGIES) {
      if (!wanted.has(s)) continue;
      const rows = sortRows(groups.get(s), columns, this.sort);
      const section = el("section", { class: "group", dataset: { strategy: s } });
      section.appendChild(el("h2", {}, strategyName(s), el("span", { class: "code" }, s),
        el("span", { class: "count" }, t("rows", { n: rows.length }))));
      const table = el("table", { class: "grid" });
      table.appendChild(el("thead", {}, headerRow(columns, this.sort, sort => { this.sort = sort; this.render(); }, 1)));
      const tbody = el("tbody");
      for (const row of rows) this.addRow(tbody, row, columns, this.appeared.has(row._key) ? "new" : "");
      for (const row of gone.get(s)) this.addRow(tbody, row, columns, "gone");
      if (rows.length + gone.get(s).length === 0) {
        tbody.appendChild(el("tr", { class: "empty" }, el("td", { colspan: columns.length + 1 }, this.reply ? t("no_rows") : "…")));
      }
      table.appendChild(tbody);
      section.appendChild(table);
      out.push(section);
    }
    this.body.replaceChildren(...out);
    const ms = performance.now() - started;
    this.renderMs.push(ms);
    if (this.renderMs.length > 50) this.renderMs.shift();
    this.ctx.rendered(this, ms);
  }

  addRow(tbody, row, columns, mark) {
    const open = this.expanded.has(row._key);
    const tr = el("tr", {
      class: ["row", mark, row.open_amount === 0 ? "dim" : "", open ? "open" : ""].filter(Boolean).join(" "),
      dataset: { key: row._key },
    });
    const toggle = el("td", { class: "lead" }, el("button", { class: "expand", "aria-expanded": String(open) }, open ? "▾" : "▸"));
    tr.appendChild(toggle);
    cells(tr, columns, row);
    if (mark) tr.querySelector("td.plan")?.appendChild(el("span", { class: "badge " + mark }, mark === "new" ? t("new_row") : t("gone_row")));
    tr.addEventListener("click", () => {
      if (open) this.expanded.delete(row._key); else this.expanded.add(row._key);
      this.render();
    });
    tbody.appendChild(tr);
    if (!open) return;
    const legs = (row.stock_detail && row.stock_detail.rows) || [];
    const hlines = [{ y: row.low_yield, text: col("low_yield") }];
    if (!isUnbounded(row.high_yield) && Math.abs(row.high_yield - row.low_yield) > 0.005) hlines.push({ y: row.high_yield, text: col("high_yield") });
    const detail = el("div", { class: "detail" }, el("div", {}, el("div", { class: "chart-title" }, t("legs")), legsTable(legs)),
      payoffBlock(legs, { fixedCost: (row.total_fee || 0) + (row.deposit_Interest || 0), hlines }));
    tbody.appendChild(el("tr", { class: "legs-row" }, el("td", { colspan: columns.length + 1 }, detail)));
  }

  // Every row of every group as CSV cells.
  csv() {
    const columns = this.columns();
    const header = [t("col_strategy"), ...columns.map(c => c.label)];
    const rows = [];
    for (const row of (this.reply && !this.error && this.reply.rows) || []) {
      rows.push([strategyName(String(row.invest_plan_type)), ...columns.map(c => {
        if (c.key === "high_yield" || c.key === "heigh_yield_ratio") return isUnbounded(row.high_yield) ? t("unbounded") : c.get(row);
        if (c.key === "arbi_type") return t("arbi_" + row.arbi_type);
        return c.get(row);
      })]);
    }
    return { name: "arbitrage-9701", header, rows };
  }

  close() { if (this.stream) this.stream.close(); }
}
