// A small SVG line chart: axes with round ticks, a zero line, vertical markers, any number of series.
const NS = "http://www.w3.org/2000/svg";

function node(tag, attrs, text) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// About `count` round tick values covering [lo, hi].
export function ticks(lo, hi, count = 5) {
  if (!(hi > lo)) return [lo];
  const raw = (hi - lo) / count;
  const mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 2.5, 5, 10].map(f => f * mag).find(s => s >= raw) || raw;
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return out;
}

function label(v) {
  const a = Math.abs(v);
  if (a >= 10000) return (v / 1000).toFixed(a >= 100000 ? 0 : 1) + "k";
  if (a >= 100) return v.toFixed(0);
  if (a >= 1) return v.toFixed(2).replace(/\.?0+$/, "");
  return v.toFixed(3).replace(/\.?0+$/, "");
}

// Width in pixels of a 10px label: CJK characters are about a full em, the rest about 0.6 em.
export function textWidth(text) {
  let w = 0;
  for (const ch of String(text)) w += ch.codePointAt(0) >= 0x2e80 ? 10 : 6;
  return w;
}

// Places the marker labels (each at pixel `at`, in rising order) in rows from `top` down, 12 px
// apart, so that no two overlap and none overlaps a box of `taken` ({x0, x1, y0, y1}); a label that
// would run past `right` is drawn to the left of its marker. At most four rows: after that the last
// row takes it anyway. Returns {x, y, anchor} per label, in the order given.
export function placeLabels(labels, { top, right, taken = [] }) {
  const boxes = taken.slice();
  const overlaps = b => boxes.some(o => b.x0 < o.x1 + 4 && o.x0 < b.x1 + 4 && b.y0 < o.y1 && o.y0 < b.y1);
  return labels.map(({ at, text }) => {
    const w = textWidth(text);
    const start = at + 3 + w <= right;
    const x0 = start ? at + 3 : at - 3 - w;
    let placed = null;
    for (let row = 0; row < 4 && placed === null; ++row) {
      const y = top + 10 + row * 12;
      const b = { x0, x1: x0 + w, y0: y - 10, y1: y + 2 };
      if (!overlaps(b) || row === 3) { boxes.push(b); placed = { x: start ? at + 3 : at - 3, y, anchor: start ? "start" : "end" }; }
    }
    return placed;
  });
}

// series: [{points:[{x,y}], color, name, dots}], markers: [{x, text, color}], hlines: [{y, text}]
export function lineChart({ series, markers = [], hlines = [], width = 420, height = 200, xLabel = "", yLabel = "",
                            yFormat = label, xFormat = label, fillSign = false }) {
  const pad = { l: 56, r: 12, t: 12, b: 34 };
  const all = series.flatMap(s => s.points).filter(p => Number.isFinite(p.x) && Number.isFinite(p.y));
  const svg = node("svg", { class: "chart", width, height, viewBox: `0 0 ${width} ${height}`, role: "img" });
  if (all.length === 0) return svg;
  let x0 = Math.min(...all.map(p => p.x)), x1 = Math.max(...all.map(p => p.x));
  let y0 = Math.min(...all.map(p => p.y), ...hlines.map(h => h.y)), y1 = Math.max(...all.map(p => p.y), ...hlines.map(h => h.y));
  if (fillSign) { y0 = Math.min(y0, 0); y1 = Math.max(y1, 0); }
  if (x1 === x0) { x0 -= 1; x1 += 1; }
  if (y1 === y0) { const d = Math.abs(y0) * 0.1 || 1; y0 -= d; y1 += d; }
  const ypad = (y1 - y0) * 0.08;
  y0 -= ypad; y1 += ypad;
  const W = width - pad.l - pad.r, H = height - pad.t - pad.b;
  const X = x => pad.l + (x - x0) / (x1 - x0) * W;
  const Y = y => pad.t + (1 - (y - y0) / (y1 - y0)) * H;

  const grid = node("g", { class: "grid" });
  for (const v of ticks(y0, y1, 4)) {
    grid.appendChild(node("line", { x1: pad.l, x2: pad.l + W, y1: Y(v), y2: Y(v) }));
    grid.appendChild(node("text", { x: pad.l - 6, y: Y(v) + 4, "text-anchor": "end" }, yFormat(v)));
  }
  for (const v of ticks(x0, x1, 5)) {
    grid.appendChild(node("line", { x1: X(v), x2: X(v), y1: pad.t, y2: pad.t + H, class: "v" }));
    grid.appendChild(node("text", { x: X(v), y: pad.t + H + 14, "text-anchor": "middle" }, xFormat(v)));
  }
  svg.appendChild(grid);
  if (y0 < 0 && y1 > 0) svg.appendChild(node("line", { class: "zero", x1: pad.l, x2: pad.l + W, y1: Y(0), y2: Y(0) }));
  if (fillSign) {
    // Profit above the zero line in green, loss below in red, clipped from one area.
    const pts = series[0].points;
    const d = `M${X(pts[0].x)},${Y(0)} ` + pts.map(p => `L${X(p.x)},${Y(p.y)}`).join(" ") + ` L${X(pts[pts.length - 1].x)},${Y(0)} Z`;
    const id = "c" + Math.random().toString(36).slice(2);
    const defs = node("defs", {});
    const up = node("clipPath", { id: id + "u" }); up.appendChild(node("rect", { x: pad.l, y: pad.t, width: W, height: Math.max(0, Y(0) - pad.t) }));
    const dn = node("clipPath", { id: id + "d" }); dn.appendChild(node("rect", { x: pad.l, y: Y(0), width: W, height: Math.max(0, pad.t + H - Y(0)) }));
    defs.append(up, dn);
    svg.appendChild(defs);
    svg.appendChild(node("path", { d, class: "area-pos", "clip-path": `url(#${id}u)` }));
    svg.appendChild(node("path", { d, class: "area-neg", "clip-path": `url(#${id}d)` }));
  }
  const taken = [];
  for (const h of hlines) {
    svg.appendChild(node("line", { class: "hline", x1: pad.l, x2: pad.l + W, y1: Y(h.y), y2: Y(h.y) }));
    if (!h.text) continue;
    svg.appendChild(node("text", { class: "hlabel", x: pad.l + W - 2, y: Y(h.y) - 3, "text-anchor": "end" }, h.text));
    taken.push({ x0: pad.l + W - 2 - textWidth(h.text), x1: pad.l + W - 2, y0: Y(h.y) - 13, y1: Y(h.y) - 1 });
  }
  const shown = markers.filter(m => m.x >= x0 && m.x <= x1).sort((a, b) => a.x - b.x);
  const labelled = shown.filter(m => m.text);
  const places = placeLabels(labelled.map(m => ({ at: X(m.x), text: m.text })), { top: pad.t, right: pad.l + W, taken });
  for (const m of shown) {
    svg.appendChild(node("line", { class: "marker", x1: X(m.x), x2: X(m.x), y1: pad.t, y2: pad.t + H, stroke: m.color || "" }));
  }
  labelled.forEach((m, i) => {
    const p = places[i];
    svg.appendChild(node("text", { class: "mlabel", x: p.x, y: p.y, "text-anchor": p.anchor }, m.text));
  });
  for (const s of series) {
    const pts = s.points.filter(p => Number.isFinite(p.x) && Number.isFinite(p.y));
    if (pts.length === 0) continue;
    const d = pts.map((p, i) => (i ? "L" : "M") + X(p.x).toFixed(1) + "," + Y(p.y).toFixed(1)).join(" ");
    svg.appendChild(node("path", { d, class: "line", stroke: s.color || "currentColor" }));
    if (s.dots) for (const p of pts) svg.appendChild(node("circle", { cx: X(p.x), cy: Y(p.y), r: 2.5, fill: s.color || "currentColor" }));
  }
  if (xLabel) svg.appendChild(node("text", { class: "axis", x: pad.l + W / 2, y: height - 4, "text-anchor": "middle" }, xLabel));
  if (yLabel) svg.appendChild(node("text", { class: "axis", x: 10, y: pad.t + H / 2, transform: `rotate(-90 10 ${pad.t + H / 2})`, "text-anchor": "middle" }, yLabel));
  const legend = series.filter(s => s.name);
  legend.forEach((s, i) => {
    svg.appendChild(node("rect", { x: pad.l + 8 + i * 80, y: pad.t + 4, width: 10, height: 3, fill: s.color }));
    svg.appendChild(node("text", { class: "legend", x: pad.l + 22 + i * 80, y: pad.t + 9 }, s.name));
  });
  return svg;
}
