// 2805: the Greeks per trade instance (expanding to its holdings, in their own formatting) and
// totalled per underlying. A call, not a subscription: asked again every 10 s while auto refresh is on.
import { call } from "./api.js";
import { contractMap, contractName, loadContracts, underlyingOf } from "./contracts.js";
import { cells, el, headerRow, sortRows } from "./dom.js";
import { fixed, integer, money, price, signClass } from "./format.js";
import { buildForm, operatorsOf } from "./form.js";
import { col, strategyName, t } from "./i18n.js";
import { errorText, isErrorReply } from "./operators.js";

const GREEKS = ["Delta", "Gamma", "Theta", "Vega", "Rho"];
const REFRESH_MS = 10000;

export class View2805 {
  constructor(ctx) { this.ctx = ctx; this.replies = new Map(); this.sort = null; this.expanded = new Set(); this.auto = true; }

  mount(formBox, body) {
    this.body = body;
    this.form = buildForm(formBox, "2805", t("call"), values => this.ask(values));
    this.form.submit();
  }

  async ask(values) {
    clearTimeout(this.timer);
    this.values = values;
    this.operators = operatorsOf(values);
    await loadContracts();
    const replies = new Map();
    let failed = "";
    for (const op of this.operators) {
      try {
        replies.set(op, await call("2805", { operator_no: Number(op), risk_type: Number(values.risk_type) || 0 }));
      } catch (e) {
        failed = e.message;
        replies.set(op, { error: e.message });
      }
    }
    this.replies = replies;
    this.ctx.state(this, failed ? { state: "refused", error: failed } : { state: "answered", lastPush: Date.now() });
    this.render();
    if (this.auto) this.timer = setTimeout(() => this.ask(this.values), REFRESH_MS);
  }

  instanceColumns() {
    const cols = [
      { key: "instance_no", get: r => r.instance_no },
      { key: "invest_plan_name", get: r => r.invest_plan_name },
      { key: "invest_plan_type", get: r => r.invest_plan_type, text: r => strategyName(String(r.invest_plan_type)) },
      { key: "long_market_balance", num: true, get: r => r.long_market_balance, text: r => money(r.long_market_balance) },
      { key: "short_market_balance", num: true, get: r => r.short_market_balance, text: r => money(r.short_market_balance) },
      { key: "stock_market_balance", num: true, get: r => r.stock_market_balance, text: r => money(r.stock_market_balance) },
      ...GREEKS.map(g => ({ key: "total_" + g, num: true, get: r => r["total_" + g], text: r => fixed(r["total_" + g], 2), cls: r => signClass(r["total_" + g]) })),
    ];
    for (const c of cols) c.label = col(c.key);
    return cols;
  }

  holdingsTable(holdings) {
    const contracts = contractMap();
    const kind = h => {
      const c = contracts.get(String(h.stock_code));
      if (c) return c.type === "C" ? t("call_opt") : t("put_opt");
      return h.stock_type === "1" || h.stock_type === "F" ? t("stock") : String(h.stock_type ?? "");
    };
    const head = ["stock_code", "stock_name", "stock_type", "current_amount", "last_price", "theory_price", ...GREEKS, ...GREEKS.map(g => "hold_" + g)];
    const table = el("table", { class: "holdings" });
    table.appendChild(el("thead", {}, el("tr", {}, ...head.map(h => el("th", { class: h.startsWith("stock_") ? "text" : "num" }, col(h))))));
    const body = el("tbody");
    for (const h of holdings) {
      body.appendChild(el("tr", {},
        el("td", { class: "text mono" }, String(h.stock_code ?? "")),
        el("td", { class: "text" }, String(h.stock_name || contractName(h.stock_code) || "")),
        el("td", { class: "text" }, kind(h)),
        el("td", { class: "num" }, integer(h.current_amount)),
        el("td", { class: "num" }, price(h.last_price)),
        el("td", { class: "num" }, price(h.theory_price)),
        ...GREEKS.map(g => el("td", { class: "num" }, fixed(h[g], 4))),
        ...GREEKS.map(g => el("td", { class: "num " + signClass(h["hold_" + g]) }, fixed(h["hold_" + g], 2)))));
    }
    table.appendChild(body);
    return table;
  }

  // Holding Greeks summed per underlying (an option counts for its underlying, a stock for itself).
  underlyingTotals(rows) {
    const totals = new Map();
    for (const r of rows) {
      for (const h of (r.stock_detail && r.stock_detail.rows) || []) {
        const u = underlyingOf(h.stock_code) || String(h.stock_code);
        const t0 = totals.get(u) || { underlying: u, instances: new Set(), ...Object.fromEntries(GREEKS.map(g => ["hold_" + g, 0])) };
        t0.instances.add(r.instance_id);
        for (const g of GREEKS) t0["hold_" + g] += Number(h["hold_" + g]) || 0;
        totals.set(u, t0);
      }
    }
    return [...totals.values()].sort((a, b) => a.underlying.localeCompare(b.underlying));
  }

  render() {
    const columns = this.instanceColumns();
    const auto = el("label", { class: "check" }, el("input", { type: "checkbox", checked: this.auto, onchange: e => {
      this.auto = e.target.checked;
      clearTimeout(this.timer);
      if (this.auto && this.values) this.timer = setTimeout(() => this.ask(this.values), REFRESH_MS);
    } }), t("auto_refresh") + " (" + t("refresh_every", { s: REFRESH_MS / 1000 }) + ")");
    const out = [el("div", { class: "toolbar" }, auto)];
    for (const op of this.operators || []) {
      const reply = this.replies.get(op);
      const section = el("section", { class: "group", dataset: { operator: op } });
      section.appendChild(el("h2", {}, t("operator", { op }), el("span", { class: "count" }, reply && reply.rows ? t("rows", { n: reply.rows.length }) : "")));
      if (!reply || reply.error || isErrorReply(reply)) {
        if (reply) section.appendChild(el("div", { class: "error" }, reply.error || errorText(reply)));
        out.push(section);
        continue;
      }
      section.appendChild(el("h3", {}, t("per_instance")));
      const table = el("table", { class: "grid" });
      table.appendChild(el("thead", {}, headerRow(columns, this.sort, s => { this.sort = s; this.render(); }, 1)));
      const tbody = el("tbody");
      for (const row of sortRows(reply.rows || [], columns, this.sort)) {
        const key = op + "|" + row.instance_id;
        const open = this.expanded.has(key);
        const tr = el("tr", { class: "row" + (open ? " open" : ""), dataset: { instance: row.instance_id } },
          el("td", { class: "lead" }, el("button", { class: "expand" }, open ? "▾" : "▸")));
        cells(tr, columns, row);
        tr.addEventListener("click", () => { if (open) this.expanded.delete(key); else this.expanded.add(key); this.render(); });
        tbody.appendChild(tr);
        if (open) {
          tbody.appendChild(el("tr", { class: "legs-row" }, el("td", { colspan: columns.length + 1 },
            el("div", { class: "chart-title" }, t("holdings")), this.holdingsTable((row.stock_detail && row.stock_detail.rows) || []))));
        }
      }
      table.appendChild(tbody);
      section.appendChild(table);
      section.appendChild(el("h3", {}, t("underlying_total")));
      const ut = el("table", { class: "grid totals", id: "underlying-totals-" + op });
      ut.appendChild(el("thead", {}, el("tr", {}, el("th", { class: "text" }, col("underlying")), el("th", { class: "num" }, col("instances")),
        ...GREEKS.map(g => el("th", { class: "num" }, col("hold_" + g))))));
      const ub = el("tbody");
      for (const u of this.underlyingTotals(reply.rows || [])) {
        ub.appendChild(el("tr", { class: "row" }, el("td", { class: "text mono" }, u.underlying), el("td", { class: "num" }, String(u.instances.size)),
          ...GREEKS.map(g => el("td", { class: "num " + signClass(u["hold_" + g]) }, fixed(u["hold_" + g], 2)))));
      }
      ut.appendChild(ub);
      section.appendChild(ut);
      out.push(section);
    }
    this.body.replaceChildren(...out);
    this.ctx.rendered(this);
  }

  csv() {
    const header = [t("operator", { op: "" }).trim(), col("instance_no"), col("invest_plan_name"), col("stock_code"), col("stock_name"),
      col("current_amount"), col("last_price"), ...GREEKS.map(g => col("hold_" + g))];
    const rows = [];
    for (const [op, reply] of this.replies) {
      for (const r of (reply && reply.rows) || []) {
        for (const h of (r.stock_detail && r.stock_detail.rows) || []) {
          rows.push([op, r.instance_no, r.invest_plan_name, h.stock_code, h.stock_name, h.current_amount, h.last_price, ...GREEKS.map(g => h["hold_" + g])]);
        }
      }
    }
    return { name: "greeks-2805", header, rows };
  }

  close() { clearTimeout(this.timer); }
}
