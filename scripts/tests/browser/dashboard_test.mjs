// Drives the dashboard in headless chromium against a real arbi-host serve, which this script
// starts, stops and starts again itself (by pid). Prints "N passed, N failed" at the end.
//   node dashboard_test.mjs --bin DIR --workdir DIR --out DIR --chromium PATH [--web-root DIR]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith("--")) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const OUT = args.out;
const results = [];
let server = null;
let currentPage = null;  // screenshotted when a check fails
let serverLog = "";

function log(...parts) { console.log("dashboard:", ...parts); }

async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    log("ok  ", name);
  } catch (e) {
    results.push([name, false]);
    log("FAIL", name, "-", e.message.split("\n")[0]);
    if (currentPage) await currentPage.screenshot({ path: path.join(OUT, "failed-" + results.length + ".png") }).catch(() => {});
  }
}

function assert(cond, message) { if (!cond) throw new Error(message); }

// Starts arbi-host serve on `port` (0: a free one); resolves with the base URL.
function startServer(port) {
  return new Promise((resolve, reject) => {
    const argv = ["serve", "--workdir", args.workdir, "--listen", "127.0.0.1:" + port, "--log-file",
                  path.join(OUT, "serve.log")];
    if (args["web-root"]) argv.push("--web-root", args["web-root"]);
    const child = spawn(path.join(args.bin, "arbi-host"), argv, { stdio: ["ignore", "pipe", "pipe"] });
    server = child;
    let text = "";
    const timer = setTimeout(() => reject(new Error("serve did not print its address: " + text)), 30000);
    const take = chunk => {
      text += chunk;
      serverLog += chunk;
      const m = text.match(/listening on (http:\/\/[^\s]+)/);
      if (m) { clearTimeout(timer); resolve(m[1].replace(/\/$/, "")); }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.on("exit", code => { clearTimeout(timer); if (!text.includes("listening on")) reject(new Error("serve exited " + code + ": " + text)); });
  });
}

function stopServer() {
  return new Promise(resolve => {
    if (!server || server.exitCode !== null) return resolve();
    const child = server;
    const kill = setTimeout(() => child.kill("SIGKILL"), 20000);
    child.on("exit", () => { clearTimeout(kill); resolve(); });
    child.kill("SIGTERM");
  });
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(OUT, name + ".png"), fullPage: false });
}

async function tab(page, name) {
  await page.click(`#tabs button[data-tab="${name}"]`);
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  let base = await startServer(0);
  const port = new URL(base).port;
  log("serving on", base);
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: args.chromium,
    headless: true,
    chromiumSandbox: !isRoot,  // chromium will not start as root with its sandbox
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", ...(isRoot ? ["--no-sandbox"] : [])],
  });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 }, locale: "zh-CN", acceptDownloads: true });
  await context.grantPermissions(["notifications"], { origin: base });
  // Notifications shown by the page, counted where the test can read them.
  await context.addInitScript(() => {
    window.__notifications = [];
    const Real = window.Notification;
    if (Real) {
      window.Notification = class extends Real {
        constructor(title, options) { super(title, options); window.__notifications.push((options && options.body) || title); }
      };
    }
  });
  const page = await context.newPage();
  currentPage = page;
  const pageErrors = [];
  page.on("pageerror", e => pageErrors.push(e.message));
  await page.goto(base + "/");

  await check("static files: scripts and styles load with their content types", async () => {
    for (const [file, type] of [["/js/app.js", "text/javascript"], ["/css/app.css", "text/css"]]) {
      const r = await page.request.get(base + file);
      assert(r.ok(), file + " answered " + r.status());
      assert((r.headers()["content-type"] || "").startsWith(type), file + " content type " + r.headers()["content-type"]);
    }
    const outside = await page.request.get(base + "/%2e%2e/CMakeLists.txt");
    assert(outside.status() === 404, "a path out of the folder answered " + outside.status());
  });

  await check("9701: groups fill with Chinese strategy names", async () => {
    await page.waitForFunction(() => document.querySelectorAll("section.group[data-strategy] tbody tr.row").length >= 5, null, { timeout: 60000 });
    const filled = await page.$$eval("section.group[data-strategy]", s => s.filter(g => g.querySelector("tbody tr.row")).map(g => g.querySelector("h2").textContent));
    assert(filled.length >= 2, "only " + filled.length + " groups have rows: " + filled.join(", "));
    const names = ["垂直价差", "蝶式价差", "飞鹰式价差", "偏离价格", "平价关系", "箱体", "滚动"];
    assert(filled.every(h => names.some(n => h.startsWith(n))), "group headings without their Chinese names: " + filled.join(", "));
    const headers = await page.$$eval("section.group th", th => th.map(x => x.textContent));
    assert(headers.some(h => h.includes("最高收益率")) && !headers.some(h => h.includes("heigh_yield_ratio")), "raw field names in the headers");
    assert(await page.$eval("#conn", e => e.dataset.state) === "live", "the connection badge is not live");
  });

  await check("9701: a row opens to its legs and a payoff chart", async () => {
    await page.click("section.group[data-strategy] tbody tr.row");
    await page.waitForSelector("tr.legs-row table.legs tbody tr", { timeout: 10000 });
    const legs = await page.$$eval("tr.legs-row table.legs tbody tr", r => r.length);
    assert(legs >= 1, "no legs");
    const names = await page.$$eval("tr.legs-row table.legs tbody tr td:nth-child(4)", r => r.map(x => x.textContent));
    assert(names.some(n => /[购沽]/.test(n)), "legs without contract names: " + names.join(","));
    // A flat payoff (a box) is a line of no height, which counts as invisible: attached is enough.
    await page.waitForSelector("tr.legs-row svg.chart path.line", { state: "attached", timeout: 10000 });
    const d = await page.$eval("tr.legs-row svg.chart path.line", p => p.getAttribute("d"));
    assert(d && d.split("L").length > 10, "the payoff line has too few points");
    await shot(page, "9701");
  });

  await check("9701: unbounded yields read 无上限 and open amount 0 is dimmed", async () => {
    const rows = await page.evaluate(() => window.arbiDebug.views.get("9701").reply.rows.map(r => ({ high: r.high_yield, open: r.open_amount, key: r._key })));
    const unbounded = rows.filter(r => r.high >= 99999999);
    if (unbounded.length) {
      const texts = await page.$$eval("td.unbounded", t => t.map(x => x.textContent));
      assert(texts.length && texts.every(t => t === "无上限"), "unbounded high yield shown as " + texts.join(","));
    }
    const zero = rows.filter(r => r.open === 0);
    const dimmed = await page.$$eval("tr.row.dim", t => t.length);
    assert(dimmed === zero.length, `${zero.length} rows with open amount 0, ${dimmed} dimmed`);
    assert(!(await page.content()).includes("99999999.99"), "99999999.99 on the page");
  });

  await check("9701: columns sort", async () => {
    const group = "section.group[data-strategy] ";
    await page.click(group + 'th[data-key="open_amount"]');
    const first = await page.$$eval("section.group[data-strategy]", gs => {
      const g = gs.find(x => x.querySelectorAll("tbody tr.row").length >= 2);
      const idx = [...g.querySelectorAll("thead th")].findIndex(th => th.dataset.key === "open_amount");
      return [...g.querySelectorAll("tbody tr.row")].map(tr => Number(tr.children[idx].textContent.replace(/,/g, "")));
    });
    for (let i = 1; i < first.length; i++) assert(first[i - 1] >= first[i], "not descending: " + first.join(","));
    await page.click(group + 'th[data-key="open_amount"]');
    await page.click(group + 'th[data-key="open_amount"]');  // back to the server's order
  });

  await check("9701: a push of 7 x 50 rows renders in well under one interval", async () => {
    const ms = await page.evaluate(() => {
      const v = window.arbiDebug.views.get("9701");
      const saved = v.reply;
      const base = saved.rows.filter(r => r.stock_detail);
      const rows = [];
      for (const s of ["1", "2", "3", "5", "6", "7", "8"]) {
        for (let i = 0; i < 50; i++) {
          const r = structuredClone(base[i % base.length]);
          for (const k of Object.keys(r)) if (k.startsWith("_")) delete r[k];
          r.invest_plan_type = s;
          r.invest_plan_name = r.invest_plan_name + " #" + i;
          r.low_yield = 1000 - i;
          rows.push(r);
        }
      }
      const reply = { columns: saved.columns, rows };
      const times = [];
      for (let i = 0; i < 21; i++) times.push(window.arbiDebug.render9701(structuredClone(reply)));
      times.sort((a, b) => a - b);
      return times[10];
    });
    log(`render of one 7 x 50 push: ${ms.toFixed(1)} ms (median of 21, this machine)`);
    fs.writeFileSync(path.join(OUT, "render-9701-7x50.txt"), ms.toFixed(2) + " ms median of 21\n");
    assert(ms < 1000, "a 7 x 50 push took " + ms + " ms");  // far beyond any push interval: broken, not slow
  });

  await check("CSV export of the 9701 table", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export")]);
    const file = path.join(OUT, "9701.csv");
    await download.saveAs(file);
    const text = fs.readFileSync(file, "utf8");
    const lines = text.trim().split("\r\n");
    assert(lines[0].includes("方案名称") && lines[0].includes("策略"), "header: " + lines[0]);
    assert(lines.length > 5, "only " + lines.length + " lines");
  });

  await check("2803: instances with close profit first, details toggle, totals", async () => {
    await tab(page, "2803");
    await page.waitForSelector('[data-view="2803"] tbody tr.row', { timeout: 30000 });
    const heads = await page.$$eval('[data-view="2803"] thead th', t => t.map(x => x.textContent.replace(/ [▲▼]$/, "")));
    assert(heads.slice(0, 4).join("|") === "交易实例|方案名称|策略|平仓盈亏", "first columns: " + heads.join("|"));
    assert(heads.length <= 8, heads.length + " columns before the toggle");
    assert(await page.$('[data-view="2803"] tfoot tr.total') !== null, "no totals row");
    await shot(page, "2803");
    await page.click("#details-2803");
    const more = await page.$$eval('[data-view="2803"] thead th', t => t.length);
    assert(more > 20, "details show " + more + " columns");
    await page.click("#details-2803");
  });

  await check("2804: custom plans with profit range and payoff chart", async () => {
    await tab(page, "2804");
    await page.waitForSelector('[data-view="2804"] .card.plan svg.chart path.line', { timeout: 30000 });
    const cards = await page.$$eval('[data-view="2804"] .card.plan', c => c.length);
    assert(cards >= 1, "no plan cards");
    await shot(page, "2804");
  });

  await check("2805: Greeks per instance, holdings with their own columns, totals per underlying", async () => {
    await tab(page, "2805");
    await page.waitForSelector('[data-view="2805"] tbody tr.row', { timeout: 30000 });
    await page.click('[data-view="2805"] table.grid tbody tr.row');
    await page.waitForSelector('[data-view="2805"] table.holdings tbody tr', { timeout: 10000 });
    const holding = await page.$eval('[data-view="2805"] table.holdings tbody tr', tr => tr.textContent);
    assert(!/ x .* @/.test(holding), "holdings formatted as legs: " + holding);
    const totals = await page.$$eval('[data-view="2805"] table.totals tbody tr', t => t.length);
    assert(totals >= 1, "no totals per underlying");
    await shot(page, "2805");
  });

  await check("T-board: calls, strikes and puts with IV, Delta and the smile", async () => {
    await tab(page, "board");
    await page.waitForSelector('[data-view="board"] table.tboard tbody tr', { timeout: 30000 });
    const rows = await page.$$eval('[data-view="board"] table.tboard tbody tr', t => t.length);
    assert(rows >= 5, rows + " strikes");
    const ivs = await page.$$eval('[data-view="board"] td.iv', t => t.map(x => x.textContent).filter(Boolean));
    assert(ivs.length >= 5 && ivs.every(v => /%$/.test(v)), "implied volatilities: " + ivs.slice(0, 5).join(","));
    assert(await page.$$eval('[data-view="board"] .smile svg circle', c => c.length) >= 5, "no smile points");
    await shot(page, "board");
  });

  await check("alerts: a matching rule raises a notification and a sound", async () => {
    // A rule just below the figures of the row with the best annual yield on screen.
    const best = await page.evaluate(() => {
      const rows = [...window.arbiDebug.views.get("9701").previous.values()].filter(r => Number.isFinite(r._annual.value));
      rows.sort((a, b) => b._annual.value - a._annual.value);
      const r = rows[0];
      return { s: String(r.invest_plan_type), annual: Math.floor(r._annual.value * 100 - 1), amount: Math.max(0, r.open_amount - 1), low: Math.floor(r.low_yield - 1) };
    });
    await tab(page, "alerts");
    await page.check(`input[data-strategy="${best.s}"][data-rule="enabled"]`);
    for (const [rule, value] of [["min_annual", best.annual], ["min_amount", best.amount], ["min_low", best.low]]) {
      await page.fill(`input[data-strategy="${best.s}"][data-rule="${rule}"]`, String(value));
    }
    await page.click("#alerts-save");
    await page.waitForFunction(() => (window.arbiAlerts || 0) > 0, null, { timeout: 30000 });
    await page.waitForSelector("#alert-log li");
    const notes = await page.evaluate(() => window.__notifications.length);
    assert(notes >= 1, "no browser notification");
    const beeps = await page.evaluate(() => window.arbiBeeps || 0);
    assert(beeps >= 1, "no sound");
    const saved = await page.evaluate(s => JSON.parse(localStorage.getItem("arbimonitor.alerts"))[s].enabled, best.s);
    assert(saved === true, "the rule is not in localStorage");
    // Once per opportunity: more pushes of the same rows raise nothing new.
    const count = await page.evaluate(() => window.arbiAlerts);
    await page.waitForTimeout(2500);
    assert(await page.evaluate(() => window.arbiAlerts) === count, "the same opportunities alerted again");
    await shot(page, "alerts");
  });

  await check("quote feed state from /healthz", async () => {
    const r = await page.request.get(base + "/healthz");
    let j = null;
    try { j = await r.json(); } catch { j = null; }
    await page.waitForFunction(() => document.getElementById("feed").textContent !== "", null, { timeout: 10000 });
    if (j && j.quote_feed && typeof j.quote_feed.stale === "boolean") {
      // The page asks every 5 s.
      const want = String(j.quote_feed.stale);
      await page.waitForFunction(w => document.getElementById("feed").dataset.stale === w, want, { timeout: 12000 })
        .catch(() => {});
      const shown = await page.$eval("#feed", e => e.dataset.stale);
      assert(shown === want, `healthz says stale=${want}, the badge ${shown}`);
      log("     quote feed badge:", await page.$eval("#feed", e => e.textContent));
    } else {
      log("     (this server's /healthz has no quote_feed; the badge says unknown)");
    }
  });

  await check("stale after three intervals without a push: rows greyed", async () => {
    await tab(page, "9701");
    await page.waitForFunction(() => document.getElementById("conn").dataset.state === "live", null, { timeout: 30000 });
    process.kill(server.pid, "SIGSTOP");
    try {
      await page.waitForFunction(() => document.getElementById("conn").dataset.state === "stale", null, { timeout: 15000 });
      assert(await page.$eval("#body", b => b.classList.contains("stale")), "rows not greyed");
      await shot(page, "9701-stale");
    } finally {
      process.kill(server.pid, "SIGCONT");
    }
    await page.waitForFunction(() => document.getElementById("conn").dataset.state === "live", null, { timeout: 30000 });
  });

  await check("reconnects by itself after the server is stopped and started on the same port", async () => {
    await stopServer();
    await page.waitForFunction(() => document.getElementById("conn").dataset.state === "reconnecting", null, { timeout: 20000 });
    assert(await page.$eval("#body", b => b.classList.contains("stale")), "old rows not greyed while reconnecting");
    await shot(page, "9701-reconnecting");
    await page.waitForTimeout(3000);  // a few failed attempts while the server is down
    base = await startServer(port);
    await page.waitForFunction(() => document.getElementById("conn").dataset.state === "live", null, { timeout: 40000 });
    const before = await page.evaluate(() => window.arbiDebug.views.get("9701").stream.pushes);
    await page.waitForFunction(n => window.arbiDebug.views.get("9701").stream.pushes > n, before, { timeout: 20000 });
    assert(!(await page.$eval("#body", b => b.classList.contains("stale"))), "rows still greyed after reconnecting");
  });

  await check("English switch", async () => {
    await page.click("#lang");
    await page.waitForFunction(() => document.querySelector('#tabs button[data-tab="9701"]').textContent === "Open arbitrage");
    await page.waitForSelector("section.group[data-strategy] tbody tr.row", { timeout: 30000 });
    assert((await page.$eval("section.group h2", h => h.textContent)).includes("Vertical spread"), "group heading not in English");
    await shot(page, "9701-en");
    await page.click("#lang");
    await page.waitForFunction(() => document.querySelector('#tabs button[data-tab="9701"]').textContent === "开仓套利");
  });

  await check("no script errors on the page", async () => {
    assert(pageErrors.length === 0, pageErrors.join(" | "));
  });

  await browser.close();
}

main()
  .catch(e => { results.push(["run", false]); log("FAIL run -", e.stack || e.message); })
  .finally(async () => {
    await stopServer();
    fs.writeFileSync(path.join(OUT, "serve.out"), serverLog);
    const failed = results.filter(r => !r[1]).length;
    console.log(`${results.length - failed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  });
