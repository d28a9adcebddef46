// The dashboard's pure functions under node's test runner: payoff at expiry, CSV cells, formats,
// reconnection backoff, alert rules, sorting.
import assert from "node:assert/strict";
import { test } from "node:test";

globalThis.localStorage = { getItem: () => null, setItem: () => {} };
const web = new URL("../../../web/js/", import.meta.url);
const { legPayoff, payoffCurve, breakevens, fitRange, mixedExpiries } = await import(new URL("payoff.js", web));
const { csvCell, toCsv } = await import(new URL("csv.js", web));
const { isUnbounded, money, percent, daysUntil } = await import(new URL("format.js", web));
const { backoffMs, BACKOFF_MAX_MS } = await import(new URL("stream.js", web));
const { matches } = await import(new URL("alerts.js", web));
const { sortRows } = await import(new URL("dom.js", web));
const { placeLabels } = await import(new URL("chart.js", web));

const contracts = new Map([
  ["C25", { type: "C", strike: 2.5, multiplier: 10000, expiry: 20270224 }],
  ["C26", { type: "C", strike: 2.6, multiplier: 10000, expiry: 20270224 }],
  ["P25", { type: "P", strike: 2.5, multiplier: 10265, expiry: 20270324 }],
]);
const leg = (code, dir, unit, price) => ({ stock_code: code, entrust_direction: dir, entrust_unit: unit, entrust_price: price });

test("a bull call spread pays -700 below 2.5 and +300 above 2.6", () => {
  // Bought 2.5 call at 0.12, sold 2.6 call at 0.05, multiplier 10000 (worked by hand).
  const legs = [leg("C25", "1", 1, 0.12), leg("C26", "2", 1, 0.05)];
  const at = s => legs.reduce((sum, l) => sum + legPayoff(l, contracts, s), 0);
  assert.ok(Math.abs(at(2.0) - -700) < 1e-6);
  assert.ok(Math.abs(at(2.55) - -200) < 1e-6);
  assert.ok(Math.abs(at(3.0) - 300) < 1e-6);
  const curve = payoffCurve(legs, contracts, [2.0, 3.0], 10);  // minus a fixed cost of 10
  assert.ok(curve.some(p => p.x === 2.5) && curve.some(p => p.x === 2.6), "the kinks are points of the curve");
  const [be] = breakevens(curve);
  assert.ok(Math.abs(be - 2.571) < 1e-9, "breakeven " + be);  // -710 at 2.5, rising 10000 per unit
});

test("stock legs count shares, adjusted puts their own multiplier", () => {
  // Bought 10265 shares at 2.4 and one adjusted put 2.5 at 0.15: 2.5*10265 - 2.4*10265 - 0.15*10265 below the strike.
  const legs = [leg("510050", "1", 10265, 2.4), leg("P25", "1", 1, 0.15)];
  const at = s => legs.reduce((sum, l) => sum + legPayoff(l, contracts, s), 0);
  assert.ok(Math.abs(at(1.0) - (2.5 - 2.4 - 0.15) * 10265) < 1e-6);
  assert.ok(Math.abs(at(2.0) - at(1.0)) < 1e-6, "flat below the strike");
  assert.equal(mixedExpiries([leg("C25", "1", 1, 0), leg("P25", "2", 1, 0)], contracts), true);
});

test("a plan's range widens along its tails to the reported yields, within limits", () => {
  // Sold one 2.5 call at 0.12 (multiplier 10000): +1200 flat below 2.5, falling 10000 per unit above.
  const legs = [leg("C25", "2", 1, 0.12)];
  const range = fitRange(legs, contracts, [2.3, 2.7], [-2800, 1200]);
  assert.ok(Math.abs(range[1] - 2.9) < 1e-9, "right end " + range[1]);  // 1200 - 10000*(S-2.5) = -2800
  assert.equal(range[0], 2.3, "a flat tail is not widened");
  const capped = fitRange(legs, contracts, [2.3, 2.7], [-1e9, 1200]);
  assert.equal(capped[1], 2.5 * 1.5);
});

test("CSV cells: quoting and formula text", () => {
  const cases = [[1.5, "1.5"], [-3, "-3"], ["a,b", '"a,b"'], ['say "x"', '"say ""x"""'], ["=SUM(A1)", "'=SUM(A1)"],
                 ["-1+1", "'-1+1"], ["@cmd", "'@cmd"], ["line\nbreak", '"line\nbreak"'], [null, ""], [NaN, ""], ["无上限", "无上限"]];
  for (const [value, want] of cases) assert.equal(csvCell(value), want, String(value));
  assert.equal(toCsv(["a", "b"], [[1, "x"]]), "a,b\r\n1,x\r\n");
});

test("formats", () => {
  assert.equal(isUnbounded(99999999.99), true);
  assert.equal(isUnbounded(99999999.99 - 1000), false);
  assert.equal(money(1234567.891), "1,234,567.89");
  assert.equal(money(undefined), "");
  assert.equal(percent(0.12345), "12.35%");
  const now = new Date(2027, 1, 23, 15, 0).getTime();
  assert.equal(daysUntil(20270224, now), 1);  // expires tomorrow: 1 day all today
  assert.equal(daysUntil(20270223, now), 0);
  assert.equal(daysUntil(20270220, now), 0);
});

test("reconnection waits double from 1 s to at most 15 s, jittered", () => {
  assert.equal(backoffMs(0, () => 0.5), 1000);
  assert.equal(backoffMs(1, () => 0.5), 2000);
  assert.equal(backoffMs(3, () => 0.5), 8000);
  assert.equal(backoffMs(30, () => 0.5), BACKOFF_MAX_MS);
  assert.equal(backoffMs(0, () => 0), 800);
  assert.equal(backoffMs(0, () => 1), 1200);
});

test("alert rules", () => {
  const rule = { enabled: true, min_annual: 10, min_amount: 5, min_low: 100 };
  const row = { annual: 0.12, open_amount: 5, low_yield: 100 };
  assert.equal(matches(rule, row), true);
  assert.equal(matches({ ...rule, enabled: false }, row), false);
  assert.equal(matches(rule, { ...row, annual: 0.099 }), false);
  assert.equal(matches(rule, { ...row, annual: null }), false, "no annual yield known: no alert");
  assert.equal(matches(rule, { ...row, open_amount: 4 }), false);
  assert.equal(matches(rule, { ...row, low_yield: 99.9 }), false);
});

test("sorting: numbers and texts, blanks last, ties in the server's order", () => {
  const columns = [{ key: "v", get: r => r.v }];
  const rows = [{ v: 2, id: "a" }, { v: null, id: "b" }, { v: 10, id: "c" }, { v: 2, id: "d" }];
  assert.deepEqual(sortRows(rows, columns, { key: "v", dir: "desc" }).map(r => r.id), ["c", "a", "d", "b"]);
  assert.deepEqual(sortRows(rows, columns, { key: "v", dir: "asc" }).map(r => r.id), ["a", "d", "c", "b"]);
  assert.deepEqual(sortRows(rows, columns, null).map(r => r.id), ["a", "b", "c", "d"]);
});

test("chart labels of close markers never overlap each other, the right edge or a line's label", () => {
  const overlap = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  const boxOf = (p, text) => {
    const w = [...text].reduce((n, ch) => n + (ch.codePointAt(0) >= 0x2e80 ? 10 : 6), 0);
    const x0 = p.anchor === "start" ? p.x : p.x - w;
    return { x0, x1: x0 + w, y0: p.y - 10, y1: p.y + 2 };
  };
  const cases = [
    // Two breakevens and the spot within a few pixels (a short straddle on a narrow chart).
    { labels: [{ at: 300, text: "2.543" }, { at: 310, text: "标的价格 2.631" }, { at: 322, text: "2.738" }], taken: [] },
    // A breakeven and the spot against the right edge, under the high-yield line's label.
    { labels: [{ at: 395, text: "2.604" }, { at: 402, text: "标的价格 2.631" }], taken: [{ x0: 350, x1: 398, y0: 12, y1: 24 }] },
  ];
  for (const { labels, taken } of cases) {
    const places = placeLabels(labels, { top: 12, right: 400, taken });
    const boxes = places.map((p, i) => boxOf(p, labels[i].text));
    boxes.forEach((b, i) => {
      assert.ok(b.x1 <= 400 + 1e-9, `label ${i} runs past the right edge`);
      for (const t of taken) assert.ok(!overlap(b, t), `label ${i} covers a line's label`);
      for (let j = 0; j < i; ++j) assert.ok(!overlap(b, boxes[j]), `labels ${j} and ${i} overlap`);
    });
  }
});
