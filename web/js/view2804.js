// 2804: each custom plan with its profit range at expiry, open amount, legs and payoff chart.
import { loadContracts } from "./contracts.js";
import { el } from "./dom.js";
import { integer, money, signClass } from "./format.js";
import { buildForm, operatorsOf } from "./form.js";
import { col, t } from "./i18n.js";
import { legsTable, payoffBlock } from "./legs.js";
import { errorText, isErrorReply, OperatorStreams } from "./operators.js";

export class View2804 {
  constructor(ctx) { this.ctx = ctx; this.replies = new Map(); }

  mount(formBox, body) {
    this.body = body;
    this.form = buildForm(formBox, "2804", t("subscribe"), values => this.subscribe(values));
    this.form.submit();
  }

  subscribe(values) {
    if (this.streams) this.streams.close();
    this.replies = new Map();
    this.operators = operatorsOf(values);
    this.streams = new OperatorStreams("2804", values, this.operators, {
      onPush: async (op, reply) => { await loadContracts(); this.replies.set(op, reply); this.render(); },
      onState: s => this.ctx.state(this, s),
    });
    this.render();
  }

  render() {
    const out = [];
    for (const op of this.operators || []) {
      const reply = this.replies.get(op);
      const section = el("section", { class: "group", dataset: { operator: op } },
        el("h2", {}, t("operator", { op }), el("span", { class: "count" }, reply ? t("rows", { n: (reply.rows || []).length }) : "…")));
      if (reply && isErrorReply(reply)) section.appendChild(el("div", { class: "error" }, errorText(reply)));
      const cards = el("div", { class: "cards" });
      for (const row of (reply && !isErrorReply(reply) && reply.rows) || []) {
        const legs = (row.stock_detail && row.stock_detail.rows) || [];
        const figures = el("div", { class: "figures" },
          el("div", {}, el("span", { class: "muted" }, col("low_yield")), el("b", { class: signClass(row.low_yield) }, money(row.low_yield))),
          el("div", {}, el("span", { class: "muted" }, col("high_yield")), el("b", { class: signClass(row.high_yield) }, money(row.high_yield))),
          el("div", { class: row.open_amount === 0 ? "dim" : "" }, el("span", { class: "muted" }, col("open_amount")), el("b", {}, integer(row.open_amount))));
        const hlines = [{ y: row.low_yield, text: col("low_yield") }, { y: row.high_yield, text: col("high_yield") }];
        cards.appendChild(el("article", { class: "card plan" + (row.open_amount === 0 ? " dim" : ""), dataset: { plan: row.invest_plan_id } },
          el("h3", {}, String(row.invest_plan_name ?? ""), el("span", { class: "code" }, "#" + row.invest_plan_id)),
          figures, payoffBlock(legs, { hlines, fitYields: [row.low_yield, row.high_yield], note: t("band_note") }),
          el("div", { class: "scroll" }, legsTable(legs))));
      }
      if (reply && !isErrorReply(reply) && !(reply.rows || []).length) cards.appendChild(el("div", { class: "muted" }, t("no_rows")));
      section.appendChild(cards);
      out.push(section);
    }
    this.body.replaceChildren(...out);
    this.ctx.rendered(this);
  }

  csv() {
    const rows = [];
    for (const [op, reply] of this.replies) {
      if (isErrorReply(reply)) continue;
      for (const r of reply.rows || []) rows.push([op, r.invest_plan_id, r.invest_plan_name, r.low_yield, r.high_yield, r.open_amount]);
    }
    return { name: "custom-2804", header: [t("operator", { op: "" }).trim(), col("invest_plan_id"), col("invest_plan_name"), col("low_yield"), col("high_yield"), col("open_amount")], rows };
  }

  close() { if (this.streams) this.streams.close(); }
}
