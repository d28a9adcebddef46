// One subscription per operator for the per-operator views, with one connection state for all:
// the worst of them (refused > reconnecting > stale > connecting > live).
import { streamUrl } from "./api.js";
import { LiveStream } from "./stream.js";

const RANK = { refused: 5, reconnecting: 4, stale: 3, connecting: 2, idle: 1, live: 0 };

export class OperatorStreams {
  constructor(func, values, operators, { onPush, onState }) {
    this.states = new Map();
    this.streams = operators.map(op => new LiveStream(streamUrl(func, { ...values, operator_no: op }), values.SleepMs, {
      onPush: reply => onPush(op, reply),
      onState: s => {
        this.states.set(op, s);
        let worst = null;
        for (const v of this.states.values()) if (!worst || RANK[v.state] > RANK[worst.state]) worst = v;
        const lastPush = Math.max(...[...this.states.values()].map(v => v.lastPush || 0));
        const pushes = [...this.states.values()].reduce((n, v) => n + (v.pushes || 0), 0);
        onState({ ...worst, lastPush, pushes });
      },
    }));
  }
  close() { for (const s of this.streams) s.close(); }
}

export function isErrorReply(reply) {
  return !!(reply && reply.columns && reply.columns.some(c => c.name === "error_no" || c.name === "error_code"));
}

export function errorText(reply) {
  const r = (reply.rows && reply.rows[0]) || {};
  return [r.error_no ?? r.error_code, r.error_info ?? r.error_msg].filter(v => v !== undefined).join(" ");
}
