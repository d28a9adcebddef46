#!/usr/bin/env bash
# The dashboard in headless chromium (playwright-core from npm, pinned by its package-lock.json)
# against arbi-host serve on the demo data with a loaded quote snapshot: every view fills, a
# 9701 row opens to its legs and payoff chart, an alert fires, the page notices a stalled server
# and reconnects by itself after the server is stopped and started again on the same port.
# Screenshots go to $ARBI_TEST_OUT (default build/test-output/dashboard).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ARBI_BIN_DIR:-$root/build/bin}
here=$root/scripts/tests/browser
out=${ARBI_TEST_OUT:-$root/build/test-output/dashboard}

chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then echo "dashboard_browser: SKIP: no chromium on PATH"; exit 0; fi
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then echo "dashboard_browser: SKIP: no node/npm"; exit 0; fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "dashboard_browser: SKIP: node $(node --version) is older than 20.19 (playwright-core and the ES module tests need it)"
  exit 0
fi
[ -x "$bin/arbi-host" ] && [ -x "$bin/quote-feed" ] || { echo "dashboard_browser: FAIL: no $bin/arbi-host (build first)" >&2; exit 1; }

# npm ci installs exactly what package-lock.json pins (and checks its integrity), in the test's folder.
(cd "$here" && npm ci --no-audit --no-fund --loglevel=error)

# The page's pure functions first (payoff, CSV, formats, backoff, alert rules).
node --test "$here/logic_test.mjs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# --busy: a market with opportunities in every strategy, so that every view and alert has rows.
"$bin/arbi-host" demo-data "$work/demo" --seed 11 --busy >"$work/demo-data.out"
"$bin/quote-feed" load "$work/demo/quotes.csv" --table "$work/demo/quote-table.bin" >"$work/load.out"
mkdir -p "$out"
node "$here/dashboard_test.mjs" --bin "$bin" --workdir "$work/demo" --out "$out" --chromium "$chromium" --web-root "$root/web"
