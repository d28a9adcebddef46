// The dashboard's shell: tabs, the connection and quote-feed badges, language switch, CSV export.
import { Alerter } from "./alerts.js";
import { getJson } from "./api.js";
import { download, toCsv } from "./csv.js";
import { el } from "./dom.js";
import { clock } from "./format.js";
import { getLang, setLang, t } from "./i18n.js";
import { View2803 } from "./view2803.js";
import { View2804 } from "./view2804.js";
import { View2805 } from "./view2805.js";
import { View9701 } from "./view9701.js";
import { ViewBoard } from "./viewboard.js";

const TABS = [
  ["9701", View9701], ["2803", View2803], ["2804", View2804], ["2805", View2805], ["board", ViewBoard], ["alerts", null],
];
const HEALTH_MS = 5000;

const views = new Map();    // tab -> view, made on first show and kept (its stream stays open)
const states = new Map();   // view -> last connection state
const alerter = new Alerter();
let active = "9701";
let feed = { text: "", cls: "" };

const $ = id => document.getElementById(id);

const ctx = {
  alerter,
  state(view, s) {
    states.set(view, s);
    if (views.get(active) === view || (active === "alerts" && views.get("9701") === view)) showState();
  },
  rendered(view, ms) {
    if (views.get(active) === view || (active === "alerts" && views.get("9701") === view)) showState(ms);
  },
  isActive(view) { return views.get(active) === view; },
};

function showState(renderMs) {
  // The alerts tab watches the 9701 stream.
  const view = views.get(active === "alerts" ? "9701" : active);
  const s = (view && states.get(view)) || { state: "idle" };
  const badge = $("conn");
  badge.dataset.state = s.state;
  let text = t("state_" + s.state);
  if (s.state === "reconnecting" && s.retryAt) text += " · " + t("reconnect_in", { s: Math.max(0, Math.ceil((s.retryAt - Date.now()) / 1000)) });
  if (s.state === "refused" && s.error) text += " · " + (s.status === 401 ? t("token_needed") : s.error);
  badge.textContent = text;
  const parts = [];
  if (s.lastPush) parts.push(t("last_push", { t: clock(s.lastPush) }));
  if (s.pushes) parts.push(t("pushes", { n: s.pushes }));
  if (renderMs !== undefined) parts.push(t("render_ms", { ms: renderMs.toFixed(1) }));
  if (parts.length) $("meta").textContent = parts.join(" · ");
  // Data that is not live any more is greyed.
  const old = s.state === "stale" || s.state === "reconnecting";
  $("body").classList.toggle("stale", old);
  $("stale-note").textContent = old ? t("note_" + s.state) : "";
}

// /healthz: quote_feed.stale and status, read defensively (older servers answer less).
async function pollHealth() {
  try {
    const r = await fetch("/healthz", { cache: "no-store" });
    let j = null;
    try { j = await r.json(); } catch { j = null; }
    const q = j && typeof j.quote_feed === "object" ? j.quote_feed : null;
    if (q && q.stale === true) {
      const age = Number(q.age_ms);
      feed = { text: t("feed_stale") + (Number.isFinite(age) ? " · " + Math.round(age / 1000) + "s" : ""), cls: "bad" };
    } else if (q && q.stale === false) {
      feed = { text: t("feed_ok"), cls: "ok" };
    } else {
      feed = { text: t("feed_unknown"), cls: "" };
    }
    if (j && j.status === "degraded") feed = { text: feed.text + " · " + t("server_degraded"), cls: "bad" };
  } catch {
    feed = { text: t("feed_unknown"), cls: "" };
  }
  const f = $("feed");
  f.textContent = feed.text;
  f.className = "badge " + feed.cls;
  f.dataset.stale = String(feed.cls === "bad");
}

function show(tab) {
  active = tab;
  for (const b of document.querySelectorAll("#tabs button")) b.classList.toggle("active", b.dataset.tab === tab);
  for (const [name, view] of views) {
    view._box.hidden = name !== tab;
  }
  $("export").hidden = tab === "alerts";
  if (tab === "alerts") {
    $("form").replaceChildren();
    let box = views.get("alerts");
    if (!box) {
      box = { _box: el("div", { class: "view" }), _form: null };
      $("body").appendChild(box._box);
      views.set("alerts", box);
    }
    box._box.hidden = false;
    alerter.render(box._box);
    showState();
    return;
  }
  let view = views.get(tab);
  if (!view) {
    const Kind = TABS.find(x => x[0] === tab)[1];
    view = new Kind(ctx);
    view._box = el("div", { class: "view", dataset: { view: tab } });
    view._form = el("div");
    $("body").appendChild(view._box);
    views.set(tab, view);
    $("form").replaceChildren(view._form);
    view.mount(view._form, view._box);
  } else {
    $("form").replaceChildren(view._form);
    if (view.shown) view.shown();
    else if (view.render) view.render();
  }
  showState();
}

function buildShell() {
  document.title = t("title");
  $("title").textContent = t("title");
  $("lang").textContent = t("lang_switch");
  $("export").textContent = t("export_csv");
  const tabs = $("tabs");
  tabs.replaceChildren(...TABS.map(([name]) => el("button", { dataset: { tab: name }, onclick: () => show(name) }, t("tab_" + name))));
}

function switchLanguage() {
  setLang(getLang() === "zh" ? "en" : "zh");
  // Views are rebuilt in the new language; their subscriptions start again.
  for (const v of views.values()) if (v.close) v.close();
  for (const v of views.values()) v._box.remove();
  views.clear();
  states.clear();
  buildShell();
  show(active);
  pollHealth();
}

function exportCsv() {
  const view = views.get(active);
  if (!view || !view.csv) return;
  const { name, header, rows } = view.csv();
  const stamp = new Date().toISOString().slice(0, 19).replace(/[-:T]/g, "");
  download(`${name}-${stamp}.csv`, toCsv(header, rows));
}

setLang(getLang());
buildShell();
$("lang").addEventListener("click", switchLanguage);
$("export").addEventListener("click", exportCsv);
setInterval(() => { $("clock").textContent = clock(Date.now()); showState(); }, 1000);
setInterval(pollHealth, HEALTH_MS);
pollHealth();
show(new URLSearchParams(location.hash.slice(1)).get("view") || "9701");

// For the browser test and for measuring: render a reply in the 9701 view without a server.
window.arbiDebug = {
  views, show,
  render9701(reply) {
    const v = views.get("9701");
    const started = performance.now();
    v.push(reply);
    return performance.now() - started;
  },
};
