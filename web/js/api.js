// Requests to arbi-host serve, with the token of the page's "#token=" (never put in the address
// of anything but the SSE stream, which cannot send headers).
const token = typeof location === "undefined" ? "" : new URLSearchParams(location.hash.slice(1)).get("token") || "";

export function headers(extra = {}) {
  return token ? { ...extra, Authorization: "Bearer " + token } : extra;
}

export function streamUrl(func, params) {
  const q = new URLSearchParams(params);
  if (token) q.set("access_token", token);
  return "/api/subscribe/" + encodeURIComponent(func) + "?" + q;
}

// GET path as JSON; throws an Error with .status and the server's error text.
export async function getJson(path) {
  const r = await fetch(path, { headers: headers(), cache: "no-store" });
  let body = null;
  try { body = await r.json(); } catch { body = null; }
  if (!r.ok) {
    const e = new Error((body && body.error) || "HTTP " + r.status);
    e.status = r.status;
    e.body = body;
    throw e;
  }
  return body;
}

export async function call(func, fields) {
  const r = await fetch("/api/call/" + encodeURIComponent(func), {
    method: "POST", headers: headers({ "Content-Type": "application/json" }), body: JSON.stringify(fields), cache: "no-store",
  });
  let body = null;
  try { body = await r.json(); } catch { body = null; }
  if (!r.ok) {
    const e = new Error((body && body.error) || "HTTP " + r.status);
    e.status = r.status;
    throw e;
  }
  return body;
}

// The status of the stream URL when EventSource failed before it opened: the server's reason for
// refusing it (400, 401, 404, 503), or 0 when the server cannot be reached. An answer of 200 is a
// live stream, which is closed at once.
export async function probeStream(url) {
  const abort = new AbortController();
  try {
    const r = await fetch(url, { signal: abort.signal, cache: "no-store" });
    if (r.ok) { abort.abort(); return { status: r.status }; }
    let body = null;
    try { body = await r.json(); } catch { body = null; }
    return { status: r.status, error: body && body.error };
  } catch {
    return { status: 0 };
  }
}
