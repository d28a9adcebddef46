#!/usr/bin/env bash
# End to end: demo data, a fixed quote snapshot, arbi-host serve on a free loopback port, SSE
# pushes of 9701 and 2803, a 2805 call, a clean stop on SIGTERM; then the refusals: a public
# address without a token, requests without or with a wrong token, a request far over the limits.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
here=$root/scripts/tests
work=$(mktemp -d)
server=""

cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -KILL "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e_serve: FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.out; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# shellcheck source=scripts/tests/lib/serve.sh
. "$here/lib/serve.sh"

# serve_start on the demo folder, then serve_stop that also expects OnStop in the log.
start_server() {
  local name=$1
  shift
  serve_start "$name" --workdir "$work/demo" "$@"
}
stop_server() {
  serve_stop "$1"
  grep -q "OnStop" "$work/$1.log" || fail "$1: the log does not show OnStop"
}

status_of() { curl -s -o "$work/body.json" -w '%{http_code}' --max-time 20 "$@" || true; }

for tool in arbi-host quote-feed; do
  [ -x "$bin/$tool" ] || fail "no $bin/$tool (build first, or set ARBI_BIN_DIR)"
done

echo "e2e_serve: demo data"
"$bin/arbi-host" demo-data "$work/demo" --seed 11 >"$work/demo-data.out" || fail "demo-data"
"$bin/quote-feed" load "$work/demo/quotes.csv" --table "$work/demo/quote-table.bin" >"$work/load.out" ||
  fail "quote-feed load"

echo "e2e_serve: serve, subscriptions and calls"
start_server serve
# serve restarts itself once with glibc's per-thread block caches off (a thread per subscription).
if [ -r "/proc/$server/environ" ]; then
  tr '\0' '\n' <"/proc/$server/environ" | grep -q '^GLIBC_TUNABLES=\(.*:\)\?glibc\.malloc\.tcache_count=' ||
    fail "serve runs with the thread caches of glibc on"
fi
[ "$(status_of "$base/healthz")" = 200 ] || fail "healthz"
[ "$(status_of "$base/")" = 200 ] || fail "the dashboard page"
status=$(status_of "$base/api/functions")
[ "$status" = 200 ] && grep -q '"function_no":9701' "$work/body.json" || fail "functions: $status"

timeout 90 python3 "$here/sse_read.py" \
  "$base/api/subscribe/9701?invest_plan_type=1,2,3,5,6,7,8&price_type=1&amount_type=3&show_amount=5&riskfree_rate=0.015&SleepMs=500" \
  2 invest_plan_type || fail "two 9701 pushes with opportunities"
timeout 90 python3 "$here/sse_read.py" "$base/api/subscribe/2803?operator_no=7&price_type=1&SleepMs=500" 1 invest_plan_type ||
  fail "one 2803 push with rows"
# The readers are gone: their streams close at the next push, and with them the subscriptions.
for _ in $(seq 1 75); do
  status_of "$base/healthz" >/dev/null
  grep -q '"subscriptions":0' "$work/body.json" && break
  sleep 0.2
done
grep -q '"subscriptions":0' "$work/body.json" || fail "streams still open after their readers left"
status=$(status_of -X POST -H 'Content-Type: application/json' -d '{"operator_no":7,"risk_type":1}' "$base/api/call/2805")
[ "$status" = 200 ] || fail "2805: HTTP $status"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(0 if r["rows"] and "total_Delta" in r["rows"][0] else 1)' \
  "$work/body.json" || fail "2805 answered no rows: $(head -c 300 "$work/body.json")"

# A database that cannot answer is an error, not "no positions": 503 with the database's text.
python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("alter table tinstancestock rename to tinstancestock_away"); c.commit()' \
  "$work/demo/trade.db"
status=$(status_of -X POST -H 'Content-Type: application/json' -d '{"operator_no":7,"risk_type":1}' "$base/api/call/2805")
[ "$status" = 503 ] || fail "2805 without its positions table: HTTP $status, expected 503"
grep -q 'tinstancestock' "$work/body.json" || fail "2805 error does not name the cause: $(head -c 300 "$work/body.json")"
grep -q '\[CalcuRiskIndex\]' "$work/serve.log" || fail "the failed query is not logged"
python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("alter table tinstancestock_away rename to tinstancestock"); c.commit()' \
  "$work/demo/trade.db"

echo "e2e_serve: bad requests"
head -c 1048576 /dev/zero | tr '\0' 'x' >"$work/big.txt"
status=$(status_of -X POST --data-binary "@$work/big.txt" "$base/api/call/2805")
[ "$status" = 400 ] || fail "a 1 MB body: HTTP $status, not 400"
status=$(python3 -c '
import http.client, sys, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
c = http.client.HTTPConnection(url.hostname, url.port, timeout=20)
c.request("GET", "/api/subscribe/9701?code=" + "x" * 1048576)
print(c.getresponse().status)' "$base") || true
[ "$status" = 400 ] || fail "1 MB of query parameters: HTTP $status, not 400"
status=$(status_of -X POST -d '{"operator_no":' "$base/api/call/2805")
[ "$status" = 400 ] && grep -q '"error"' "$work/body.json" || fail "malformed JSON: HTTP $status"
status=$(status_of "$base/api/subscribe/9701?SleepMs:I=soon")
[ "$status" = 400 ] || fail "a bad typed value: HTTP $status"
stop_server serve

echo "e2e_serve: a public address needs a token"
rc=0
timeout 20 "$bin/arbi-host" serve --workdir "$work/demo" --listen 0.0.0.0:0 --log-file "$work/public.log" \
  >"$work/public.out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "0.0.0.0 without a token: exit $rc"
grep -q "token" "$work/public.out" || fail "0.0.0.0 without a token: no reason given"

echo "e2e_serve: the token"
token=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
printf '%s\n' "$token" >"$work/token"
chmod 600 "$work/token"
start_server token --token-file "$work/token"
[ "$(status_of "$base/api/functions")" = 401 ] || fail "no token: not 401"
[ "$(status_of -H "Authorization: Bearer wrong-$token" "$base/api/functions")" = 401 ] || fail "a wrong token: not 401"
[ "$(status_of -X POST -d '{}' "$base/api/call/2805?access_token=$token")" = 401 ] ||
  fail "access_token is for the SSE endpoint only"
[ "$(status_of "$base/api/subscribe/9701?access_token=x$token")" = 401 ] || fail "a wrong access_token: not 401"
[ "$(status_of -H "Authorization: Bearer $token" "$base/api/functions")" = 200 ] || fail "the right token: not 200"
timeout 90 python3 "$here/sse_read.py" "$base/api/subscribe/2803?operator_no=7&price_type=1&SleepMs=500&access_token=$token" 1 invest_plan_type ||
  fail "SSE with access_token"
grep -q "$token" "$work/token.log" "$work/token.out" && fail "the token appears in the log"
stop_server token

echo "e2e_serve: quote-feed simulate and replay"
out=$(timeout 30 "$bin/quote-feed" simulate --board "$work/demo/option-board.csv" --table "$work/sim.bin" \
  --duration 1 --interval-ms 100) || fail "simulate --duration 1"
echo "$out" | grep -q "stopped after" || fail "simulate: $out"
{
  printf 'timestamp_ms,%s\n' "$(head -n 1 "$work/demo/quotes.csv")"
  sed -n '2,4p' "$work/demo/quotes.csv" | awk '{ print 1700000000000 + NR * 200 "," $0 }'
} >"$work/ticks.csv"
out=$(timeout 30 "$bin/quote-feed" replay "$work/ticks.csv" --speed 4 --table "$work/replay.bin") || fail "replay: $out"
echo "$out" | grep -q "3 quotes written, 0 skipped" || fail "replay: $out"
"$bin/quote-feed" simulate --board "$work/demo/option-board.csv" --table "$work/sim.bin" >"$work/sim.out" 2>&1 &
feed=$!
sleep 0.5
kill -INT "$feed"
wait "$feed" || fail "simulate: exit code $? after SIGINT"

echo "e2e_serve: passed"
