#!/usr/bin/env bash
# arbi-host once at log level 0 (Debug): every run prints its reply and exits cleanly; none dies after
# the reply (a subscription thread still logging while the plug-in unloads would). ARBI_BIN_DIR picks
# the build (the asan build catches a use after free at once).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/arbi-host" demo-data "$work/demo" >"$work/demo-data.out" 2>&1 || { cat "$work/demo-data.out" >&2; exit 1; }
sed -i 's#<loglevel>[0-9]*</loglevel>#<loglevel>0</loglevel>#' "$work/demo/if-config.xml"
runs=0
for round in $(seq 1 8); do
  for request in "2802 SleepMs:I=500" \
                 "2803 SleepMs:I=500 operator_no=7 price_type=1" \
                 "2804 SleepMs:I=500 operator_no=7 price_type=1 amount_type=1" \
                 "9701 SleepMs:I=500 price_type=1 amount_type=1 show_amount=3 invest_plan_type=1,2,3,5,6,7,8"; do
    rc=0
    # shellcheck disable=SC2086
    "$bin/arbi-host" once $request --workdir "$work/demo" --log-level debug >"$work/out.json" 2>"$work/err.txt" || rc=$?
    runs=$((runs + 1))
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then
      echo "once_debug_exit: FAIL: '$request' (round $round) exited $rc" >&2
      tail -n 40 "$work/err.txt" >&2
      exit 1
    fi
    if grep -q -E "AddressSanitizer|double free|Segmentation" "$work/err.txt"; then
      echo "once_debug_exit: FAIL: '$request' (round $round)" >&2
      grep -E -A20 "AddressSanitizer|double free|Segmentation" "$work/err.txt" | head -40 >&2
      exit 1
    fi
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/out.json" ||
      { echo "once_debug_exit: FAIL: '$request' printed no reply" >&2; exit 1; }
  done
done
echo "once_debug_exit: $runs runs at Debug, all clean"
