#!/usr/bin/env bash
# Hostile HTTP clients against a real arbi-host serve on a free loopback port: header floods, slow
# heads, ambiguous framing, keep-alive and pipelining, NULs and fractions in fields, 1,000
# subscribe/close cycles, a second server on the same port, and SIGTERM with clients that do not
# cooperate (the process must be gone within 5 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
here=$root/scripts/tests
# shellcheck source=scripts/tests/lib/serve.sh
. "$here/lib/serve.sh"
work=$(mktemp -d)
server=""
helpers=()

cleanup() {
  for p in "${helpers[@]}"; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -KILL "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "http_attacks: FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.out; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

for tool in arbi-host quote-feed; do
  [ -x "$bin/$tool" ] || fail "no $bin/$tool (build first, or set ARBI_BIN_DIR)"
done
"$bin/arbi-host" demo-data "$work/demo" --seed 11 >"$work/demo-data.out" || fail "demo-data"
"$bin/quote-feed" load "$work/demo/quotes.csv" --table "$work/demo/quote-table.bin" >"$work/load.out" ||
  fail "quote-feed load"

serve_start serve --workdir "$work/demo" --log-level info
port=${base##*:}

for c in framing pipelining keepalive fields header_flood slow_clients cycles; do
  echo "== http_attacks: $c"
  python3 "$here/http_attack.py" "$base" "$server" "$c" || fail "$c"
done

echo "== http_attacks: a second server on the same port"
rc=0
timeout 30 "$bin/arbi-host" serve --workdir "$work/demo" --listen "127.0.0.1:$port" --log-file "$work/second.log" \
  >"$work/second.out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "a second serve on port $port: exit $rc"
grep -qi "in use" "$work/second.out" || fail "a second serve on port $port gave no reason"
echo "second server: exit $rc, $(grep -i 'in use' "$work/second.out" | head -n 1)"

echo "== http_attacks: SIGTERM with slow heads, a stream that is never read and streams being read"
python3 - "$port" <<'EOF' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for _ in range(20):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/fun")
    held.append(s)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", port))
s.sendall(b"GET /api/subscribe/9701?invest_plan_type=1,2,3,5,6,7,8&price_type=1&amount_type=3&show_amount=50&SleepMs=500 HTTP/1.1\r\nHost: x\r\n\r\n")
held.append(s)
time.sleep(120)
EOF
helpers+=($!)
for _ in 1 2 3; do
  curl -sN --max-time 120 "$base/api/subscribe/2803?operator_no=7&price_type=1&SleepMs=500" >/dev/null 2>&1 &
  helpers+=($!)
done
sleep 3
started=$(date +%s%N)
kill -TERM "$server"
rc=0
for _ in $(seq 1 100); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "serve still running 10 s after SIGTERM"
wait "$server" || rc=$?
server=""
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "SIGTERM: exit $rc after $took ms"
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
[ "$took" -le 5000 ] || fail "$took ms from SIGTERM to exit"
grep -q "OnStop and OnUnload done" "$work/serve.log" || fail "the log does not show the orderly stop"

echo "http_attacks: passed"
