// Small DOM helpers: every text goes in through textContent, never as markup.
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k.startsWith("on") && typeof v === "function") e.addEventListener(k.slice(2), v);
    else if (k === "dataset") Object.assign(e.dataset, v);
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    e.appendChild(typeof c === "string" || typeof c === "number" ? document.createTextNode(String(c)) : c);
  }
  return e;
}

// column: {key, label, title, get(row), text(row), cls(row), num}
export function sortRows(rows, columns, sort) {
  if (!sort || !sort.key) return rows;
  const column = columns.find(c => c.key === sort.key);
  if (!column) return rows;
  const dir = sort.dir === "asc" ? 1 : -1;
  return rows.map((row, i) => ({ row, i, v: column.get(row) })).sort((a, b) => {
    const x = a.v, y = b.v;
    const xm = x === null || x === undefined || x === "", ym = y === null || y === undefined || y === "";
    if (xm || ym) return xm === ym ? a.i - b.i : xm ? 1 : -1;  // blanks last either way
    if (typeof x === "number" && typeof y === "number") return (x - y) * dir || a.i - b.i;
    return String(x).localeCompare(String(y), "zh-CN") * dir || a.i - b.i;
  }).map(e => e.row);
}

// A header row whose cells sort on click: first click descending (best first), then ascending,
// then back to the server's order.
export function headerRow(columns, sort, onSort, lead = 0) {
  const tr = el("tr");
  for (let i = 0; i < lead; i++) tr.appendChild(el("th", { class: "lead" }));
  for (const c of columns) {
    const active = sort && sort.key === c.key;
    const th = el("th", { class: (c.num ? "num" : "text") + (active ? " sorted" : ""), title: c.title || null,
                          dataset: { key: c.key } }, c.label, active ? (sort.dir === "asc" ? " ▲" : " ▼") : "");
    if (onSort) {
      th.classList.add("sortable");
      th.addEventListener("click", () => {
        const next = !active ? { key: c.key, dir: "desc" } : sort.dir === "desc" ? { key: c.key, dir: "asc" } : null;
        onSort(next);
      });
    }
    tr.appendChild(th);
  }
  return tr;
}

export function cells(tr, columns, row) {
  for (const c of columns) {
    const cls = (c.num ? "num" : "text") + (c.cls ? " " + (c.cls(row) || "") : "");
    const title = c.tip ? c.tip(row) : null;
    tr.appendChild(el("td", { class: cls, title }, c.text ? c.text(row) : String(c.get(row) ?? "")));
  }
  return tr;
}
