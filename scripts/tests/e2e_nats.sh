#!/usr/bin/env bash
# End to end over NATS: a nats-server on a free loopback port, quote-feed simulate --publish, two
# scanning hosts (each a nats-bridge into its own quote table and arbi-host serve --publish with
# disjoint --shard), one arbi-host serve --relay edge. An SSE client of the edge must get a 9701
# push equal to what one host scanning both shards answers; then nats-server is killed and started
# again on its port, new quotes are published, and the same client must get the new merged answer:
# no process but nats-server restarted. Skipped when nats-server is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
here=$root/scripts/tests
# shellcheck source=scripts/tests/lib/serve.sh
. "$here/lib/serve.sh"
work=$(mktemp -d)
pids=()
nats_pid=""

cleanup() {
  for p in "${pids[@]}" $nats_pid; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e_nats: FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.out; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

if ! command -v nats-server >/dev/null 2>&1; then
  echo "e2e_nats: SKIPPED: nats-server is not installed (scripts/setup installs it)"
  exit 0
fi
for tool in arbi-host quote-feed; do
  [ -x "$bin/$tool" ] || fail "no $bin/$tool (build first)"
done

# Starts nats-server on $1 (-1: a free port); sets $nats_pid and, for a free port, $nats_url.
start_nats() {
  mkdir -p "$work/ports"
  rm -f "$work/ports"/*.ports
  nats-server -a 127.0.0.1 -p "$1" --ports_file_dir "$work/ports" >>"$work/nats.log" 2>&1 &
  nats_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/ports/nats-server_$nats_pid.ports" ] && break
    kill -0 "$nats_pid" 2>/dev/null || fail "nats-server exited early"
    sleep 0.1
  done
  local url
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["nats"][0])' \
        "$work/ports/nats-server_$nats_pid.ports") || fail "no ports file from nats-server"
  [ "$1" = "-1" ] && nats_url=$url
  return 0
}

# Waits for "listening on" in $1.out; sets $base.
wait_listening() { serve_wait_listening "$1"; }

status_of() { curl -s -o "$work/body.json" -w '%{http_code}' --max-time 10 "$@" || true; }

# Waits up to $2 seconds for a push after line $3 of the edge's pushes equal to reference $1.
wait_for_merged() {
  for _ in $(seq 1 $(($2 * 2))); do
    python3 "$here/reply_compare.py" "$1" "$work/pushes.jsonl" "$3" 2>"$work/compare.out" && return 0
    sleep 0.5
  done
  cat "$work/compare.out" >&2
  return 1
}

echo "e2e_nats: demo data and nats-server"
"$bin/arbi-host" demo-data "$work/demo" >"$work/demo.out" 2>&1 || fail "demo-data"
for h in a b; do
  cp -r "$work/demo" "$work/$h"
  rm -f "$work/$h/quote-table.bin"
done
start_nats -1
echo "e2e_nats: nats at $nats_url"

echo "e2e_nats: two bridges, simulate --publish"
for h in a b; do
  "$bin/quote-feed" nats-bridge --nats "$nats_url" --table "$work/$h/quote-table.bin" >"$work/bridge_$h.out" 2>&1 &
  pids+=($!)
done
for h in a b; do
  for _ in $(seq 1 50); do grep -q "into" "$work/bridge_$h.out" && break; sleep 0.1; done
done
sleep 0.5
"$bin/quote-feed" simulate --board "$work/demo/option-board.csv" --publish "$nats_url" --seed 7 --interval-ms 100 \
  --mispricing 0.02 --duration 1.5 >"$work/simulate1.out" 2>&1 || fail "simulate --publish"
grep -q " 0 dropped" "$work/simulate1.out" || fail "simulate dropped quotes"
sleep 0.5
for h in a b; do [ -s "$work/$h/quote-table.bin" ] || fail "bridge $h wrote no table"; done

echo "e2e_nats: two sharded hosts and an edge"
"$bin/arbi-host" serve --workdir "$work/a" --listen 127.0.0.1:0 --log-file "$work/host_a.log" \
  --publish "$nats_url" --shard 510050 >"$work/host_a.out" 2>&1 &
pids+=($!)
"$bin/arbi-host" serve --workdir "$work/b" --listen 127.0.0.1:0 --log-file "$work/host_b.log" \
  --publish "$nats_url" --shard 510300,159919 >"$work/host_b.out" 2>&1 &
pids+=($!)
"$bin/arbi-host" serve --relay "$nats_url" --listen 127.0.0.1:0 --log-file "$work/edge.log" >"$work/edge.out" 2>&1 &
pids+=($!)
wait_listening host_a
host_a=$base
wait_listening host_b
wait_listening edge
edge=$base

echo "e2e_nats: the edge relays the functions the hosts tell"
python3 - "$edge/api/functions" "$host_a/api/functions" <<'EOF' || fail "the edge's function table is not the hosts'"
import json, sys, urllib.request
def table(url):
    return [(f["function_no"], f["subscription"]) for f in json.load(urllib.request.urlopen(url, timeout=10))["functions"]]
edge, host = table(sys.argv[1]), sorted(table(sys.argv[2]))
assert edge == host == [(2802, True), (2803, True), (2804, True), (2805, False), (9701, True)], (edge, host)
EOF
[ "$(status_of "$edge/api/subscribe/1234")" = "404" ] || fail "a function no host serves is not 404 at the edge"

query='invest_plan_type=1,2,3,5,6,7,8&price_type=1&amount_type=3&show_amount=30&riskfree_rate=0.015&SleepMs=500'
once_args=(invest_plan_type=1,2,3,5,6,7,8 price_type=1 amount_type=3 show_amount=30 riskfree_rate=0.015 SleepMs=500)
: >"$work/pushes.jsonl"
python3 "$here/sse_watch.py" "$edge/api/subscribe/9701?$query" "$work/pushes.jsonl" 2>"$work/watch.out" &
pids+=($!)

echo "e2e_nats: the edge's push equals one host scanning both shards"
"$bin/arbi-host" once 9701 --workdir "$work/a" "${once_args[@]}" >"$work/reference1.json" 2>"$work/once1.out" \
  || fail "once 9701"
python3 - "$work/reference1.json" "$work/demo/option-board.csv" <<'EOF' || fail "the reference does not hold rows of both shards"
import csv, json, sys
rows = json.load(open(sys.argv[1]))["rows"]
underlying = {r["stock_code"]: r["target_report_code"] for r in csv.DictReader(open(sys.argv[2]))}
seen = {underlying.get(leg["stock_code"]) for r in rows for leg in r["stock_detail"]["rows"]}
assert "510050" in seen and seen & {"510300", "159919"}, seen
EOF
wait_for_merged "$work/reference1.json" 60 0 || fail "no merged push equal to the single-host answer"
[ "$(status_of "$edge/healthz")" = "200" ] || fail "edge /healthz not 200 while results come: $(cat "$work/body.json")"
curl -s --max-time 10 "$host_a/healthz" | grep -q '"shard":"510050"' || fail "host a /healthz shows no NATS shard"

echo "e2e_nats: nats-server killed"
kill -KILL "$nats_pid"
wait "$nats_pid" 2>/dev/null || true
port=${nats_url##*:}
degraded=""
for _ in $(seq 1 40); do
  if [ "$(status_of "$edge/healthz")" = "503" ]; then degraded=1; break; fi
  sleep 0.5
done
[ -n "$degraded" ] || fail "edge /healthz did not turn 503 without NATS"
grep -q '"stale":true' "$work/body.json" || fail "edge /healthz does not say stale: $(cat "$work/body.json")"
for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || fail "a process ended while NATS was down"; done

echo "e2e_nats: nats-server back on port $port, new quotes"
sleep 1
start_nats "$port"
sleep 2  # every client reconnects within its reconnect wait
mark=$(wc -l <"$work/pushes.jsonl")
"$bin/quote-feed" simulate --board "$work/demo/option-board.csv" --publish "$nats_url" --seed 99 --interval-ms 100 \
  --mispricing 0.02 --duration 1.5 >"$work/simulate2.out" 2>&1 || fail "simulate --publish after the restart"
sleep 0.5
"$bin/arbi-host" once 9701 --workdir "$work/a" "${once_args[@]}" >"$work/reference2.json" 2>"$work/once2.out" \
  || fail "once 9701 after the restart"
cmp -s "$work/reference1.json" "$work/reference2.json" && fail "the new quotes changed nothing"
wait_for_merged "$work/reference2.json" 60 "$mark" || fail "no merged push of the new quotes after the restart"
recovered=""
for _ in $(seq 1 20); do
  if [ "$(status_of "$edge/healthz")" = "200" ]; then recovered=1; break; fi
  sleep 0.5
done
[ -n "$recovered" ] || fail "edge /healthz not 200 again: $(cat "$work/body.json")"
for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || fail "a process ended across the restart"; done
grep -q "reconnected" "$work/edge.log" || fail "the edge's log does not show the reconnect"

echo "e2e_nats: 2805 through arb.call.2805"
code=$(status_of -X POST "$edge/api/call/2805" -H 'Content-Type: application/json' -d '{"operator_no": 7, "risk_type": 1}')
[ "$code" = "200" ] || fail "2805 through the edge: $code $(cat "$work/body.json")"
grep -q '"columns"' "$work/body.json" || fail "2805 through the edge: no reply"

echo "e2e_nats: every process stops cleanly on SIGTERM"
kill -TERM "${pids[@]:0:5}"
for p in "${pids[@]:0:5}"; do
  rc=0
  wait "$p" || rc=$?
  [ "$rc" -eq 0 ] || fail "process $p: exit code $rc after SIGTERM"
done
pids=("${pids[@]:5}")

echo "e2e_nats: passed"
