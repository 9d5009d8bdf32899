#!/usr/bin/env bash
# The bridge benchmark: bridge_bench.sh BUILD_DIR [ROUNDS]  (a Release build)
# Runs, ROUNDS times each (default 5) and alternating, the bare GTK +
# WebKitGTK program (bench/bare_webview.cc) and the program's own bridge (the
# framework on its GTK backend, bench/webview), both doing the page work of
# bench/webview/driver.js, under Xvfb in a D-Bus session of its own. Prints
# each program's median per path and the ratio of the program to the bare one:
# - 1 MiB Base64 to native and from native, in MB/s (higher is better);
# - an in-place round trip, one call at a time, in microseconds (lower);
# - pipelined in-place calls, 1,000 in flight, in calls per second (higher).
set -uo pipefail
if [ -z "${ZOR_BENCH_INNER:-}" ]; then
  export ZOR_BENCH_INNER=1 NO_AT_BRIDGE=1
  exec "$(dirname "$0")/../tests/e2e/with_xvfb.sh" dbus-run-session -- bash "$0" "$@"
fi
BUILD=$(realpath "$1")
ROUNDS=${2:-5}
PAGE=$(realpath "$(dirname "$0")/webview")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
mkdir -p "$HOME"

# run NAME COMMAND...: one run; appends its figures to $WORK/NAME.figures.
run() {
  local name=$1 out="$WORK/$1.out"
  shift
  timeout 180 "$@" >"$out" 2>&1
  local line
  line=$(grep -oE 'BENCH bridge \{.*\}' "$out" | head -1)
  if [ -z "$line" ]; then
    echo "no figures from $name:" >&2
    grep -E 'BENCH|rror' "$out" | head -20 >&2
    exit 1
  fi
  echo "${line#BENCH bridge }" >>"$WORK/$name.figures"
  echo "$name: ${line#BENCH bridge }" >&2
}

for round in $(seq "$ROUNDS"); do
  # Alternate which one goes first, so that a drift of the machine's load
  # weighs on both alike.
  if [ $((round % 2)) = 1 ]; then
    run bare "$BUILD/bench/bare_webview" "$PAGE"
    run program "$BUILD/bin/zor-webview-bench"
  else
    run program "$BUILD/bin/zor-webview-bench"
    run bare "$BUILD/bench/bare_webview" "$PAGE"
  fi
done

# median NAME FIELD: the median of one figure over the runs.
median() {
  grep -oE "\"$2\":[0-9.]+" "$WORK/$1.figures" | cut -d: -f2 | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-34s %14s %14s %7s\n' "path ($ROUNDS runs each, medians)" "bare engine" "this program" "ratio"
row() {  # LABEL FIELD UNIT
  local bare program
  bare=$(median bare "$2")
  program=$(median program "$2")
  printf '%-34s %14s %14s %7s\n' "$1" "$bare $3" "$program $3" "$(awk -v p="$program" -v b="$bare" 'BEGIN { printf "%.2f", p / b }')"
}
row "1 MiB Base64 to native" uploadMBps "MB/s"
row "1 MiB Base64 from native" downloadMBps "MB/s"
row "in-place round trip, one at a time" roundTripMicros "us"
row "pipelined in-place calls" pipelinedPerSecond "/s"
