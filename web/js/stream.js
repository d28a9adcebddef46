// A subscription that stays up: server-sent events with reconnection after errors (exponential
// backoff with jitter, 1 s doubling to 15 s), "stale" when no push came for three push intervals,
// and "refused" (no retry) when the server answers 4xx.
import { probeStream } from "./api.js";

export const BACKOFF_MIN_MS = 1000;
export const BACKOFF_MAX_MS = 15000;

// The wait before attempt `n` (0 = the first retry), jittered by ±20%.
export function backoffMs(n, random = Math.random) {
  const base = Math.min(BACKOFF_MAX_MS, BACKOFF_MIN_MS * Math.pow(2, n));
  return Math.round(base * (0.8 + 0.4 * random()));
}

export class LiveStream {
  // onPush(reply, receivedMs); onState({state, retryAt, error, lastPush, pushes})
  constructor(url, intervalMs, { onPush, onState }) {
    this.url = url;
    this.intervalMs = Math.max(500, Number(intervalMs) || 1000);
    this.onPush = onPush;
    this.onState = onState;
    this.source = null;
    this.attempt = 0;
    this.retryTimer = null;
    this.pushes = 0;
    this.lastPush = 0;
    this.state = "idle";
    this.error = "";
    this.closed = false;
    this.staleTimer = setInterval(() => this.checkStale(), 250);
    this.open();
  }

  setState(state, extra = {}) {
    this.state = state;
    Object.assign(this, extra);
    this.onState({ state, retryAt: this.retryAt, error: this.error, lastPush: this.lastPush, pushes: this.pushes });
  }

  open() {
    if (this.closed) return;
    this.opened = false;
    this.setState(this.pushes ? "reconnecting" : "connecting", { retryAt: 0 });
    const source = new EventSource(this.url);
    this.source = source;
    source.addEventListener("subscribed", () => { this.opened = true; });
    source.addEventListener("push", e => {
      if (this.source !== source) return;
      this.opened = true;
      let reply;
      try { reply = JSON.parse(e.data); } catch { return; }
      this.attempt = 0;
      this.pushes++;
      this.lastPush = Date.now();
      this.error = "";
      if (this.state !== "live") this.setState("live");
      this.onPush(reply, this.lastPush);
      this.onState({ state: this.state, lastPush: this.lastPush, pushes: this.pushes });
    });
    source.onerror = () => {
      if (this.source !== source) return;
      // EventSource's own retry does not survive every failure (a refused connection, a 5xx):
      // close it and retry on our schedule.
      source.close();
      this.source = null;
      this.retry(!this.opened);
    };
  }

  async retry(beforeOpen) {
    if (this.closed) return;
    if (beforeOpen) {
      const probe = await probeStream(this.url);
      if (this.closed) return;
      if (probe.status >= 400 && probe.status < 500) {
        this.setState("refused", { error: probe.error || "HTTP " + probe.status });
        return;
      }
    }
    const wait = backoffMs(this.attempt++);
    this.setState("reconnecting", { retryAt: Date.now() + wait });
    this.retryTimer = setTimeout(() => this.open(), wait);
  }

  checkStale() {
    if (this.state === "live" && Date.now() - this.lastPush > 3 * this.intervalMs) this.setState("stale");
    else if (this.state === "reconnecting" || this.state === "stale") this.onState({ state: this.state, retryAt: this.retryAt, lastPush: this.lastPush, pushes: this.pushes });
  }

  close() {
    this.closed = true;
    clearInterval(this.staleTimer);
    clearTimeout(this.retryTimer);
    if (this.source) this.source.close();
    this.source = null;
  }
}
