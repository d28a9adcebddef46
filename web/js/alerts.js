// Alert rules, one per strategy: annual yield, open amount and low yield thresholds. A row that
// matches raises one browser notification and one sound when it first appears; it alerts again
// only after it has vanished and come back. Rules live in localStorage.
import { el } from "./dom.js";
import { percent } from "./format.js";
import { STRATEGIES, strategyName, t } from "./i18n.js";

const KEY = "arbimonitor.alerts";

export function defaultRule() { return { enabled: false, min_annual: 10, min_amount: 1, min_low: 0 }; }

export function loadRules() {
  let saved = {};
  try { saved = JSON.parse(localStorage.getItem(KEY) || "{}") || {}; } catch { saved = {}; }
  const rules = {};
  for (const s of STRATEGIES) rules[s] = { ...defaultRule(), ...(saved[s] || {}) };
  return rules;
}

export function saveRules(rules) {
  try { localStorage.setItem(KEY, JSON.stringify(rules)); } catch { /* kept for this page only */ }
}

// True when `row` (with .annual as a fraction, .open_amount, .low_yield) satisfies `rule`.
export function matches(rule, row) {
  if (!rule || !rule.enabled) return false;
  const annual = Number(row.annual);
  if (!(Number.isFinite(annual) && annual * 100 >= Number(rule.min_annual || 0))) return false;
  if (!(Number(row.open_amount) >= Number(rule.min_amount || 0))) return false;
  return Number(row.low_yield) >= Number(rule.min_low || 0);
}

export class Alerter {
  constructor() {
    this.rules = loadRules();
    this.active = new Set();  // keys matching in the last push
    this.log = [];            // {time, text}
    this.listeners = [];
    this.audio = null;
  }

  // rows: [{key, strategy, name, annual, open_amount, low_yield}]. Returns the rows newly alerted.
  check(rows) {
    const now = new Set();
    const fresh = [];
    for (const row of rows) {
      if (!matches(this.rules[row.strategy], row)) continue;
      now.add(row.key);
      if (!this.active.has(row.key)) fresh.push(row);
    }
    this.active = now;
    for (const row of fresh) this.raise(row);
    return fresh;
  }

  raise(row) {
    const text = t("alert_text", {
      strategy: strategyName(row.strategy), name: row.name, annual: percent(row.annual), amount: String(row.open_amount),
    });
    this.log.unshift({ time: Date.now(), text });
    this.log.length = Math.min(this.log.length, 200);
    window.arbiAlerts = (window.arbiAlerts || 0) + 1;
    try {
      if ("Notification" in window && Notification.permission === "granted") new Notification(t("title"), { body: text, tag: row.key });
    } catch { /* notifications not available here */ }
    this.beep();
    for (const f of this.listeners) f();
  }

  beep() {
    try {
      this.audio = this.audio || new (window.AudioContext || window.webkitAudioContext)();
      const ctx = this.audio;
      const osc = ctx.createOscillator(), gain = ctx.createGain();
      osc.frequency.value = 880;
      gain.gain.setValueAtTime(0.15, ctx.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.4);
      osc.connect(gain).connect(ctx.destination);
      osc.start();
      osc.stop(ctx.currentTime + 0.4);
      window.arbiBeeps = (window.arbiBeeps || 0) + 1;
    } catch { /* no audio */ }
  }

  // The rules editor and the log of raised alerts.
  render(box) {
    const table = el("table", { class: "rules" });
    table.appendChild(el("thead", {}, el("tr", {}, el("th", { class: "text" }, t("col_strategy")), el("th", {}, t("alert_enabled")),
      el("th", {}, t("alert_min_annual")), el("th", {}, t("alert_min_amount")), el("th", {}, t("alert_min_low")))));
    const body = el("tbody");
    const inputs = {};
    for (const s of STRATEGIES) {
      const r = this.rules[s];
      inputs[s] = {
        enabled: el("input", { type: "checkbox", checked: r.enabled, "data-strategy": s, "data-rule": "enabled" }),
        min_annual: el("input", { type: "number", step: "any", value: r.min_annual, "data-strategy": s, "data-rule": "min_annual" }),
        min_amount: el("input", { type: "number", step: "1", value: r.min_amount, "data-strategy": s, "data-rule": "min_amount" }),
        min_low: el("input", { type: "number", step: "any", value: r.min_low, "data-strategy": s, "data-rule": "min_low" }),
      };
      body.appendChild(el("tr", {}, el("td", { class: "text" }, strategyName(s)),
        ...["enabled", "min_annual", "min_amount", "min_low"].map(k => el("td", {}, inputs[s][k]))));
    }
    table.appendChild(body);
    const saved = el("span", { class: "muted" });
    const save = el("button", { class: "primary", id: "alerts-save", onclick: () => {
      for (const s of STRATEGIES) {
        const i = inputs[s];
        this.rules[s] = { enabled: i.enabled.checked, min_annual: Number(i.min_annual.value) || 0,
                          min_amount: Number(i.min_amount.value) || 0, min_low: Number(i.min_low.value) || 0 };
      }
      saveRules(this.rules);
      this.active = new Set();  // rows already on screen that now match alert once
      saved.textContent = t("alert_saved");
      if ("Notification" in window && Notification.permission === "default") Notification.requestPermission().catch(() => {});
    } }, t("alert_save"));
    const permission = el("button", { onclick: () => { if ("Notification" in window) Notification.requestPermission().catch(() => {}); } }, t("alert_permission"));
    const test = el("button", { onclick: () => this.beep() }, t("alert_test"));
    const log = el("ol", { class: "alert-log", id: "alert-log" });
    const fill = () => log.replaceChildren(...this.log.map(a => el("li", {}, el("span", { class: "mono muted" }, new Date(a.time).toLocaleTimeString()), " ", a.text)));
    fill();
    this.listeners = [fill];
    box.replaceChildren(el("h3", {}, t("alerts_title")), table, el("div", { class: "toolbar" }, save, permission, test, saved),
      el("h3", {}, t("alert_log")), log);
  }
}
