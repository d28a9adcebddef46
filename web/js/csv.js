// CSV export of what a view shows. Pure functions except download().

// One cell: numbers as they are; text quoted when needed, and text that a spreadsheet would run
// as a formula (=, +, -, @, tab, CR at the start) prefixed with an apostrophe.
export function csvCell(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : "";
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

// header: texts; rows: arrays of values. CRLF line ends, as spreadsheets expect.
export function toCsv(header, rows) {
  return [header, ...rows].map(r => r.map(csvCell).join(",")).join("\r\n") + "\r\n";
}

// Saves `text` as `name`, with a byte order mark so that spreadsheets read the Chinese as UTF-8.
export function download(name, text) {
  const blob = new Blob(["\ufeff" + text], { type: "text/csv;charset=utf-8" });
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}
