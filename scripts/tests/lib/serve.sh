# Shared by the end-to-end scripts (sourced, never run): start and stop `arbi-host serve` on a free
# loopback port. The caller defines $bin (the build's bin folder), $work (its scratch folder) and
# fail (prints its arguments and exits non-zero).

# Waits up to 30 s for "listening on" in $work/NAME.out (process PID, when given, must stay alive);
# sets $base to the server's URL without a trailing slash.
serve_wait_listening() {
  local name=$1 pid=${2:-}
  for _ in $(seq 1 150); do
    grep -q "listening on" "$work/$name.out" 2>/dev/null && break
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then fail "$name: arbi-host serve exited early"; fi
    sleep 0.2
  done
  base=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/$name.out" | sed 's:/$::')
  [ -n "$base" ] || fail "$name: no listening line"
}

# Starts `arbi-host serve --listen 127.0.0.1:0 --log-file $work/NAME.log ARGS...` with its output in
# $work/NAME.out; sets $server (its pid) and $base.
serve_start() {
  local name=$1
  shift
  "$bin/arbi-host" serve --listen 127.0.0.1:0 --log-file "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  server=$!
  serve_wait_listening "$name" "$server"
}

# Sends SIGTERM to $server and expects exit code 0 within 30 s; clears $server.
serve_stop() {
  local name=$1 rc=0
  kill -TERM "$server"
  for _ in $(seq 1 150); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$server" 2>/dev/null && fail "$name: still running 30 s after SIGTERM"
  wait "$server" || rc=$?
  server=""
  [ "$rc" -eq 0 ] || fail "$name: exit code $rc after SIGTERM"
}
