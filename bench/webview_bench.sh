#!/usr/bin/env bash
# The web view benchmark: webview_bench.sh BUILD_DIR (a Release build).
# Runs under Xvfb in a D-Bus session of its own and reports
# - time from process start to the first answered command, for the program
#   (its e2e build, whose page calls a command as soon as it loads) and for
#   the benchmark app (bench/webview);
# - resident memory after start: the program's process and its WebKit
#   helper processes;
# - the bridge figures of bench/webview/driver.js (bench/bridge_bench.sh sets
#   them beside a bare web view's).
set -uo pipefail
if [ -z "${ZOR_BENCH_INNER:-}" ]; then
  export ZOR_BENCH_INNER=1 NO_AT_BRIDGE=1
  exec "$(dirname "$0")/../tests/e2e/with_xvfb.sh" dbus-run-session -- bash "$0" "$@"
fi
BUILD=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
mkdir -p "$HOME"

now_ms() { date +%s%3N; }
wait_for() {  # FILE TEXT
  for _ in $(seq 1200); do grep -qF "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "timed out waiting for $2" >&2
  return 1
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_rss_kib() {  # PID: the process and every descendant
  local total=0 pid
  for pid in $1 $(pgrep -P "$1") $(for c in $(pgrep -P "$1"); do pgrep -P "$c"; done); do
    total=$((total + $(rss_kib "$pid")))
  done
  echo $total
}

# The program: start to first answer, and memory after start.
start=$(now_ms)
"$BUILD/bin/zor-desktop-e2e" >"$WORK/app.out" 2>&1 &
app=$!
wait_for "$WORK/app.out" "E2E READY" || exit 1
at=$(grep -oE 'FIRST_ANSWER \{"at":[0-9]+' "$WORK/app.out" | grep -oE '[0-9]+$')
sleep 2
echo "program: start to first answered command: $((at - start)) ms"
echo "program: resident memory after start: $(( $(rss_kib $app) / 1024 )) MiB (with WebKit's processes: $(( $(tree_rss_kib $app) / 1024 )) MiB)"
xdotool search --onlyvisible --name "ZOR- · 0.6.40" | head -1 | xargs "$BUILD/tests/e2e/zor-e2e-xclose"
wait $app

# The benchmark app: the same backend with commands of its own.
start=$(now_ms)
"$BUILD/bin/zor-webview-bench" >"$WORK/bench.out" 2>&1 &
bench=$!
wait_for "$WORK/bench.out" "BENCH done" || { grep BENCH "$WORK/bench.out"; exit 1; }
at=$(grep -oE 'first-answer \{"at":[0-9]+' "$WORK/bench.out" | grep -oE '[0-9]+$')
echo "bench app: start to first answered command: $((at - start)) ms"
grep -oE 'BENCH (bridge|error) .*' "$WORK/bench.out"
wait $bench
