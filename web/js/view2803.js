// 2803: per trade instance the figures a trader reads first, the rest behind a details toggle,
// and totals per operator.
import { loadContracts } from "./contracts.js";
import { cells, el, headerRow, sortRows } from "./dom.js";
import { integer, money, signClass } from "./format.js";
import { buildForm, operatorsOf } from "./form.js";
import { col, strategyName, t } from "./i18n.js";
import { errorText, isErrorReply, OperatorStreams } from "./operators.js";

const MAIN = ["instance_no", "invest_plan_name", "invest_plan_type", "close_profit", "total_float_profit", "total_cost", "total_market_balance"];
const MONEY_TOTALS = ["close_profit", "total_float_profit", "total_cost", "total_market_balance", "total_realized_profit",
  "long_cost", "short_cost", "stock_cost", "long_market_balance", "short_market_balance", "stock_market_balance",
  "long_float_profit", "short_float_profit", "stock_float_profit", "long_realized_profit", "short_realized_profit",
  "stock_realized_profit", "uplimit_exercise_profit", "lowlimit_exercise_profit"];
const PROFIT = /profit/;

export class View2803 {
  constructor(ctx) { this.ctx = ctx; this.replies = new Map(); this.sort = null; this.details = false; }

  mount(formBox, body) {
    this.body = body;
    this.form = buildForm(formBox, "2803", t("subscribe"), values => this.subscribe(values));
    this.form.submit();
  }

  subscribe(values) {
    if (this.streams) this.streams.close();
    this.replies = new Map();
    this.operators = operatorsOf(values);
    loadContracts();
    this.streams = new OperatorStreams("2803", values, this.operators, {
      onPush: (op, reply) => { this.replies.set(op, reply); this.render(); },
      onState: s => this.ctx.state(this, s),
    });
    this.render();
  }

  columns() {
    const known = new Set();
    for (const r of this.replies.values()) for (const c of r.columns || []) if (c.type !== "R") known.add(c.name);
    const names = this.details ? [...MAIN, ...[...known].filter(n => !MAIN.includes(n))] : MAIN;
    return names.map(name => {
      const isText = name === "instance_no" || name === "invest_plan_name" || name === "invest_plan_type";
      const isInt = /amount|_id$/.test(name);
      return {
        key: name, label: col(name), num: !isText,
        get: r => r[name],
        text: name === "invest_plan_type" ? r => strategyName(String(r[name])) : isText ? r => String(r[name] ?? "")
          : isInt ? r => integer(r[name]) : r => money(r[name]),
        cls: PROFIT.test(name) ? r => signClass(r[name]) + (name === "close_profit" ? " key" : "") : null,
      };
    });
  }

  render() {
    const columns = this.columns();
    const toggle = el("button", { class: "toggle", id: "details-2803", onclick: () => { this.details = !this.details; this.render(); } },
      this.details ? t("hide_details") : t("show_details"));
    const out = [el("div", { class: "toolbar" }, toggle)];
    for (const op of this.operators || []) {
      const reply = this.replies.get(op);
      const section = el("section", { class: "group", dataset: { operator: op } },
        el("h2", {}, t("operator", { op }), el("span", { class: "count" }, reply ? t("rows", { n: (reply.rows || []).length }) : "…")));
      if (reply && isErrorReply(reply)) {
        section.appendChild(el("div", { class: "error" }, errorText(reply)));
        out.push(section);
        continue;
      }
      const rows = sortRows((reply && reply.rows) || [], columns, this.sort);
      const table = el("table", { class: "grid" });
      table.appendChild(el("thead", {}, headerRow(columns, this.sort, s => { this.sort = s; this.render(); })));
      const tbody = el("tbody");
      for (const row of rows) tbody.appendChild(cells(el("tr", { class: "row" }), columns, row));
      if (!rows.length) tbody.appendChild(el("tr", { class: "empty" }, el("td", { colspan: columns.length }, reply ? t("no_rows") : "…")));
      const totals = {};
      for (const name of MONEY_TOTALS) totals[name] = rows.reduce((s, r) => s + (Number(r[name]) || 0), 0);
      const foot = el("tr", { class: "total" });
      columns.forEach((c, i) => {
        const v = totals[c.key];
        foot.appendChild(el("td", { class: (c.num ? "num " : "text ") + (PROFIT.test(c.key) ? signClass(v) : "") },
          i === 0 ? t("total") : v === undefined ? "" : money(v)));
      });
      table.appendChild(tbody);
      table.appendChild(el("tfoot", {}, foot));
      section.appendChild(table);
      out.push(section);
    }
    this.body.replaceChildren(...out);
    this.ctx.rendered(this);
  }

  csv() {
    const columns = this.columns();
    const rows = [];
    for (const [op, reply] of this.replies) {
      if (isErrorReply(reply)) continue;
      for (const r of reply.rows || []) rows.push([op, ...columns.map(c => (c.key === "invest_plan_type" ? strategyName(String(r[c.key])) : c.get(r)))]);
    }
    return { name: "close-2803", header: [t("operator", { op: "" }).trim(), ...columns.map(c => c.label)], rows };
  }

  close() { if (this.streams) this.streams.close(); }
}
