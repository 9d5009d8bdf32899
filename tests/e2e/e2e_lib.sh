# What the end-to-end drivers share (run_e2e.sh, journeys.sh). Sourced by a
# driver that has set CASE: runs the driver again under an X server of its
# own (with_xvfb.sh) inside a D-Bus session of its own, in a fresh work
# folder with a private home and XDG folders, and defines the helpers below.
# Pages report what they observe as console lines "E2E <TAG> <json>", which
# the test builds write to the process's output.

if [ -z "${ZOR_E2E_INNER:-}" ]; then
  export ZOR_E2E_INNER=1 NO_AT_BRIDGE=1
  exec "$(dirname "$0")/with_xvfb.sh" dbus-run-session -- bash "$0" "$@"
fi

WORK=$(mktemp -d)
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME"
# Sanitizer builds: the toolkit's one-time allocations are not leaks of ours.
# The suppressions name functions deep in the toolkit's stacks, which only the
# slow unwinder sees through libraries built without frame pointers.
export LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

TITLE="ZOR- · 0.6.40"
STARTUP_TIMEOUT=90  # a sanitizer build under load starts slowly
STEP_TIMEOUT=30

fail() {
  echo "FAIL [$CASE]: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do
    [ -f "$f" ] && { echo "--- $f"; grep -v "dbus-daemon" "$f" | tail -40; }
  done
  exit 1
}

# start NAME BINARY ARGS...: runs BINARY in the background; its output goes
# to $WORK/NAME.out and .err; sets PID.
start() {
  local name=$1
  shift
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PID=$!
  PIDS+=("$PID")
}

# wait_line NAME TEXT [TIMEOUT]: until NAME's output holds TEXT (fixed string).
wait_line() {
  local name=$1 text=$2 timeout=${3:-$STEP_TIMEOUT}
  local end=$((SECONDS + timeout))
  until grep -qF -- "$text" "$WORK/$name.out" "$WORK/$name.err" 2>/dev/null; do
    [ $SECONDS -ge $end ] && fail "no \"$text\" from $name within ${timeout}s"
    grep -qF "E2E PAGE_ERROR" "$WORK/$name.out" "$WORK/$name.err" 2>/dev/null && fail "the page failed"
    sleep 0.1
  done
}

# expect_line NAME TEXT: NAME's output already holds TEXT.
expect_line() {
  grep -qF -- "$2" "$WORK/$1.out" "$WORK/$1.err" || fail "expected \"$2\" from $1"
}

# refute_line NAME TEXT
refute_line() {
  ! grep -qF -- "$2" "$WORK/$1.out" "$WORK/$1.err" || fail "unexpected \"$2\" from $1"
}

# wait_exit PID [TIMEOUT]: sets RC to the process's exit code.
wait_exit() {
  local pid=$1 end=$((SECONDS + ${2:-$STEP_TIMEOUT}))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -ge $end ] && fail "process $pid still runs"
    sleep 0.1
  done
  wait "$pid"
  RC=$?
}

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
window_named() {
  local id
  id=$(windows_named "$1" | head -1)
  [ -n "$id" ] || fail "no visible window \"$1\""
  echo "$id"
}
