#!/usr/bin/env bash
# End to end, the operations side of arbi-host serve: /healthz turning 503 when the quote feed stops
# writing and when the database goes away, and back to 200 when they return; /metrics in the Prometheus
# text format (promtool when installed) with the pushes of a subscription counted; malformed requests
# answered 400 before any subscription opens; SIGHUP reopening the log file; two named tokens, each
# reading only its own operator.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
here=$root/scripts/tests
# shellcheck source=scripts/tests/lib/serve.sh
. "$here/lib/serve.sh"
work=$(mktemp -d)
server=""
feed=""

cleanup() {
  [ -n "$feed" ] && kill -TERM "$feed" 2>/dev/null || true
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null || true
  [ -n "$feed" ] && wait "$feed" 2>/dev/null || true
  [ -n "$server" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e_ops: FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.out "$work"/body.json; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

status_of() { curl -s -o "$work/body.json" -w '%{http_code}' --max-time 10 "$@" || true; }

# Waits up to 15 s for /healthz to answer HTTP $1 with the JSON test $2 (python expression on h).
await_health() {
  local code=$1 test=$2 what=$3
  for _ in $(seq 1 75); do
    if [ "$(status_of "$base/healthz")" = "$code" ] &&
      python3 -c "import json,sys; h=json.load(open(sys.argv[1])); sys.exit(0 if ($test) else 1)" "$work/body.json"; then
      return 0
    fi
    sleep 0.2
  done
  fail "$what: /healthz did not answer $code with $test"
}

start_feed() {
  "$bin/quote-feed" simulate --board "$work/demo/option-board.csv" --table "$work/demo/quote-table.bin" \
    --interval-ms 100 --seed 5 >>"$work/feed.out" 2>&1 &
  feed=$!
}

stop_feed() {
  kill -TERM "$feed"
  wait "$feed" || true
  feed=""
}

echo "e2e_ops: demo data, the simulator and the server"
"$bin/arbi-host" demo-data "$work/demo" --seed 11 >"$work/demo-data.out" || fail "demo-data"
start_feed
serve_start serve --workdir "$work/demo" --stale-ms 1500 --db-check-ms 300

await_health 200 'h["status"]=="ok" and h["database"]["state"]=="up" and not h["quote_feed"]["stale"] and h["registry"]["contracts"]>0' "a running feed and database"

echo "e2e_ops: the feed stops writing"
stop_feed
await_health 503 'h["status"]=="degraded" and h["quote_feed"]["stale"] and h["quote_feed"]["age_ms"]>1500' "a stopped feed"
start_feed
await_health 200 'h["status"]=="ok" and not h["quote_feed"]["stale"]' "the feed back"

echo "e2e_ops: the database goes away"
mv "$work/demo/trade.db" "$work/demo/trade.db.away"
await_health 503 'h["status"]=="degraded" and h["database"]["state"]=="down" and h["database"]["last_error"]!=""' "no database"
mv "$work/demo/trade.db.away" "$work/demo/trade.db"
await_health 200 'h["status"]=="ok" and h["database"]["state"]=="up"' "the database back"

echo "e2e_ops: /metrics"
# A 9701 stream for a second or two (its scans are timed whether or not they find anything), and two
# 2803 pushes with rows.
curl -s -N --max-time 2 -o /dev/null \
  "$base/api/subscribe/9701?invest_plan_type=1,6&price_type=1&amount_type=1&show_amount=3&SleepMs=500" || true
timeout 60 python3 "$here/sse_read.py" "$base/api/subscribe/2803?operator_no=7&price_type=1&SleepMs=500" 2 ||
  fail "two 2803 pushes"
[ "$(status_of "$base/metrics")" = 200 ] || fail "/metrics"
for family in 'arbi_pushes_total{function="2803"}' 'arbi_push_latency_seconds_bucket{function="2803",le="+Inf"}' \
  'arbi_strategy_cycle_seconds_count{strategy="6"}' arbi_streams_open 'arbi_database_errors_total{source="probe"}' \
  'arbi_registry_rebuilds_total{result="ok"}' arbi_quote_table_age_seconds; do
  grep -qF "$family" "$work/body.json" || fail "/metrics has no $family"
done
grep -qE '^arbi_pushes_total\{function="2803"\} [1-9]' "$work/body.json" || fail "no 2803 pushes counted"
grep -qE '^arbi_strategy_cycle_seconds_count\{strategy="6"\} [1-9]' "$work/body.json" || fail "no 9701 scan timed"
grep -qE '^arbi_database_errors_total\{source="probe"\} [1-9]' "$work/body.json" || fail "the probe's failures not counted"
if command -v promtool >/dev/null 2>&1; then
  promtool check metrics <"$work/body.json" || fail "promtool check metrics"
else
  echo "e2e_ops: promtool not installed; the format is checked by serve_metrics_test"
fi
echo "e2e_ops: malformed requests"
for query in "9701?price_type=abc&amount_type=1&show_amount=1&invest_plan_type=1" \
  "9701?price_type=1&amount_type=1&show_amount=1" "9701?price_type:D=1&amount_type=1&show_amount=1&invest_plan_type=1" \
  "2803?price_type=1" "2804?operator_no=7&price_type=1&amount_type=0"; do
  [ "$(status_of "$base/api/subscribe/$query")" = 400 ] || fail "$query: not 400"
  grep -q '"error":"[a-z_]*: ' "$work/body.json" || fail "$query: no reason naming the field"
done
status=$(status_of -X POST -H 'Content-Type: application/json' -d '{"operator_no":7}' "$base/api/call/2805")
[ "$status" = 400 ] && grep -q "risk_type" "$work/body.json" || fail "2805 without risk_type: HTTP $status"
grep -q "subscription .* to 2804" "$work/serve.log" && fail "a refused request opened a subscription"

echo "e2e_ops: SIGHUP reopens the log file"
mv "$work/serve.log" "$work/serve.log.rotated"
kill -HUP "$server"
for _ in $(seq 1 50); do
  grep -q "SIGHUP: log file .* reopened" "$work/serve.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "SIGHUP: log file .* reopened" "$work/serve.log" || fail "no fresh log file after SIGHUP"
kill -0 "$server" || fail "SIGHUP ended the server"
status_of "$base/healthz" >/dev/null
kill -TERM "$server"
wait "$server" || fail "serve: exit code after SIGTERM"
server=""

echo "e2e_ops: two named tokens"
token7=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
token8=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
printf '# desk tokens\ndesk7:%s:7\ndesk8:%s:8\n' "$token7" "$token8" >"$work/tokens"
chmod 600 "$work/tokens"
serve_start tokens --workdir "$work/demo" --token-file "$work/tokens"
timeout 60 python3 "$here/sse_read.py" "$base/api/subscribe/2803?operator_no=7&price_type=1&SleepMs=500&access_token=$token7" 1 invest_plan_type ||
  fail "desk7 reading operator 7"
[ "$(status_of "$base/api/subscribe/2803?operator_no=8&price_type=1&access_token=$token7")" = 403 ] ||
  fail "desk7 reading operator 8 (2803): not 403"
grep -q "may not read operator 8" "$work/body.json" || fail "403 without its reason"
[ "$(status_of "$base/api/subscribe/2804?operator_no=8&price_type=1&amount_type=1&access_token=$token7")" = 403 ] ||
  fail "desk7 reading operator 8 (2804): not 403"
[ "$(status_of -X POST -H "Authorization: Bearer $token7" -d '{"operator_no":8,"risk_type":1}' "$base/api/call/2805")" = 403 ] ||
  fail "desk7 reading operator 8 (2805): not 403"
[ "$(status_of -X POST -H "Authorization: Bearer $token8" -d '{"operator_no":8,"risk_type":1}' "$base/api/call/2805")" = 200 ] ||
  fail "desk8 reading operator 8 (2805): not 200"
[ "$(status_of -H "Authorization: Bearer $token8" "$base/api/subscribe/9701?price_type=1&amount_type=1&show_amount=1&invest_plan_type=1&SleepMs=500" --max-time 2)" = 200 ] ||
  fail "desk8 subscribing to 9701"
grep -q "subscription .* to 2803 .*(token desk7)" "$work/tokens.log" || fail "the subscription's token name is not logged"
grep -q "(token desk8)" "$work/tokens.log" || fail "desk8 not logged"
grep -qF -e "$token7" -e "$token8" "$work/tokens.log" "$work/tokens.out" && fail "a token appears in the log"
echo "e2e_ops: passed"
