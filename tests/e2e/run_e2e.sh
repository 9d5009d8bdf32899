#!/usr/bin/env bash
# End-to-end driver: run_e2e.sh CASE APP BACKEND XCLOSE
#   APP      the program built around tests/e2e/app_page
#   BACKEND  the backend test app built around tests/e2e/backend_page
#   XCLOSE   the helper that sends a window manager's close request
# Each case runs under its own Xvfb server and D-Bus session, in a fresh
# home folder. The pages report what they observe as console lines
# "E2E <TAG> <json>", which the test builds write to the process's output.
set -uo pipefail

if [ -z "${ZOR_E2E_INNER:-}" ]; then
  export ZOR_E2E_INNER=1 NO_AT_BRIDGE=1
  exec "$(dirname "$0")/with_xvfb.sh" dbus-run-session -- bash "$0" "$@"
fi

CASE=$1 APP=$2 BACKEND=$3 XCLOSE=$4
WORK=$(mktemp -d)
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME"
# Sanitizer builds: the toolkit's one-time allocations are not leaks of ours.
export LSAN_OPTIONS="suppressions=$(dirname "$(realpath "$0")")/lsan.supp:print_suppressions=0"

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

case_page() {
  start app "$APP"
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  expect_line app 'E2E ORIGIN {"href":"app://localhost/","origin":"app://localhost","global":"object"}'
  expect_line app 'E2E CSP {"inlineScriptRan":false,"inlineStyle":"rgb(1, 2, 3)","sheetStyle":"rgb(4, 5, 6)"}'
  expect_line app 'E2E GRANTED {"ok":true,"value":null}'
  expect_line app 'E2E REFUSED {"ok":false,"error":"Command zor_ai_request not allowed by ACL"}'
  expect_line app 'E2E EMIT_REFUSED {"ok":false,"error":"Command plugin:event|emit not allowed by ACL"}'
  expect_line app 'E2E CONFIRM {"ok":false,"error":"Command plugin:dialog|confirm not allowed by ACL"}'
  expect_line app 'E2E DEEP_LINK_CURRENT {"ok":false,"error":"Command plugin:deep-link|get_current not allowed by ACL"}'
  expect_line app 'E2E COMMIT {"ok":true,"value":{"cache":1}}'
  expect_line app 'E2E SNAPSHOT {"ok":true,"value":{"generations":{"cache":1},"records":{"cache":[{"accountId":"e2e","key":"[\"e2e\",\"r1\"]","n":1.5,"list":[true,null]}]}}}'
  expect_line app 'E2E NAV_STAYED {"same":true,"href":"app://localhost/","opened":false}'

  local win
  win=$(window_named "$TITLE")
  [ "$(xdotool getwindowname "$win")" = "$TITLE" ] || fail "title is not \"$TITLE\""
  xdotool getwindowgeometry "$win" | grep -q "Geometry: 1440x920" || fail "window is not 1440x920"
  xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: 980 by 640" || fail "minimum size is not 980x640"

  # Not registered for the close protocol: closing the window ends the program.
  "$XCLOSE" "$win"
  wait_exit "$PID"
  [ "$RC" = 0 ] || fail "exit code $RC after closing the window"
  refute_line app "E2E CLOSE_REQUESTED"
}

case_close() {
  start app "$APP"
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  local win
  win=$(window_named "$TITLE")
  xdotool mousemove --window "$win" 300 300 click 1
  wait_line app 'E2E REGISTERED {"ok":true,"value":null}'

  # Held back and announced; a second close before the answer announces the same id.
  "$XCLOSE" "$win"
  wait_line app 'E2E CLOSE_REQUESTED {"id":1,"count":1}'
  sleep 0.5
  kill -0 "$PID" 2>/dev/null || fail "the program ended although the close was held back"
  [ -n "$(windows_named "$TITLE")" ] || fail "the window closed although the close was held back"

  "$XCLOSE" "$win"
  wait_line app 'E2E CLOSE_REQUESTED {"id":1,"count":2}'
  wait_line app 'E2E READY_SENT {"ok":true,"value":null}'
  wait_exit "$PID"
  [ "$RC" = 0 ] || fail "exit code $RC after zor_close_ready"
}

case_second_launch() {
  local first="zor-beta://auth/callback?code=first" second="zor-beta://auth/callback?code=second"
  start app "$APP" "$first"
  local primary=$PID
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  expect_line app "E2E PENDING {\"ok\":true,\"value\":{\"id\":1,\"url\":\"$first\"}}"
  expect_line app 'E2E ACKED {"ok":true,"value":null}'

  (cd /tmp && timeout $STEP_TIMEOUT "$APP" "$second" >"$WORK/second.out" 2>"$WORK/second.err")
  local rc=$?
  [ "$rc" = 0 ] || fail "the second process exited with $rc"
  refute_line second "E2E "
  wait_line app "E2E AUTH_LINK"
  wait_line app "E2E PENDING {\"ok\":true,\"value\":{\"id\":2,\"url\":\"$second\"}}"
  [ "$(windows_named "$TITLE" | wc -l)" = 1 ] || fail "a second window exists"

  "$XCLOSE" "$(window_named "$TITLE")"
  wait_exit "$primary"
  [ "$RC" = 0 ] || fail "exit code $RC of the first instance"
}

case_setup_failure() {
  mkdir -p "$XDG_DATA_HOME/com.quon.zor.beta"
  : >"$XDG_DATA_HOME/com.quon.zor.beta/auth-dpapi-v1"
  start app "$APP"
  wait_exit "$PID" $STARTUP_TIMEOUT
  [ "$RC" = 101 ] || fail "exit code $RC instead of 101"
  grep -qF "Failed to setup app: error encountered during setup hook: credential_storage_failed" "$WORK/app.err" ||
    fail "the start-up failure is not on standard error"
}

case_backend_ipc() {
  start backend "$BACKEND" --file scenario=ipc
  wait_line backend "E2E READY" $STARTUP_TIMEOUT
  wait_line backend "E2E EXITING"
  expect_line backend 'E2E ECHO {"same":true}'
  expect_line backend 'E2E DATA_NOT_CODE {"same":true,"refused":"Command x\"]);window.pwned=6;// not allowed by ACL","pwned":null}'
  expect_line backend 'E2E WORKER_ANSWERS {"same":true}'
  expect_line backend 'E2E LONG_TEXTS {"echoed":true,"nested":true,"decoded":60000,"lone":true}'
  expect_line backend "E2E RAW_POST {\"ok\":true,\"value\":\"[false,\\\"invalid IPC message: not from the page's bridge\\\"]\"}"
  expect_line backend 'E2E DROPPED {"ok":false,"error":"the command ended without an answer"}'
  expect_line backend 'E2E UNKNOWN {"ok":false,"error":"Command nope not allowed by ACL"}'
  expect_line backend 'E2E MISSING_ARG {"ok":false,"error":"invalid args `value` for command `echo`: command echo missing required key value"}'
  expect_line backend 'E2E BYTES {"view":4,"buffer":3,"json":{"ok":false,"error":"expected a byte payload"}}'
  expect_line backend 'E2E EVENTS {"received":[{"n":1,"text":"\");window.pwned=7;(\""}],"pwned":null}'
  # request_exit(7) ends the loop and the process with that code.
  wait_exit "$PID"
  [ "$RC" = 7 ] || fail "exit code $RC instead of 7"
}

case_backend_asset() {
  ffmpeg -loglevel error -f lavfi -i color=c=red:s=8x8 -frames:v 1 "$WORK/in.png" || fail "ffmpeg"
  cp "$WORK/in.png" "$WORK/outside.png"
  ffmpeg -loglevel error -f lavfi -i testsrc=duration=4:size=160x90:rate=25 -c:v libvpx -b:v 200k \
    "$WORK/clip.webm" || fail "ffmpeg"
  start backend "$BACKEND" --file scenario=asset --file "image=$WORK/in.png" \
    --file "outside=$WORK/outside.png" --file "video=$WORK/clip.webm"
  wait_line backend "E2E DONE" $STARTUP_TIMEOUT
  expect_line backend 'E2E ASSET_IMAGE {"before":false,"after":true,"outside":false,"traversal":false}'
  expect_line backend 'E2E ASSET_VIDEO_OUTSIDE {"refused":true}'
  grep -E 'E2E ASSET_VIDEO \{"duration":4,"target":2,"at":2\}' "$WORK/backend.out" "$WORK/backend.err" >/dev/null ||
    fail "the video did not seek to the middle"
}

case_backend_dialog() {
  start backend "$BACKEND" --file scenario=dialog
  wait_line backend "E2E READY" $STARTUP_TIMEOUT
  local end=$((SECONDS + STEP_TIMEOUT)) chooser=""
  until [ -n "$chooser" ]; do
    [ $SECONDS -ge $end ] && fail "no file chooser appeared"
    chooser=$(windows_named "Open File" | head -1)
    sleep 0.2
  done
  # The job waits while the chooser is open.
  refute_line backend "E2E PICKED"
  "$XCLOSE" "$chooser"
  wait_line backend 'E2E PICKED {"ok":true,"value":"dismissed"}'
}

case_backend_second_launch() {
  start backend "$BACKEND" --file scenario=none
  wait_line backend "E2E DONE" $STARTUP_TIMEOUT
  (cd /tmp && timeout $STEP_TIMEOUT "$BACKEND" "a|b" "c d" >"$WORK/second.out" 2>&1) || fail "second launch failed"
  # Arguments travel joined by "|" and are split again at every "|".
  wait_line backend "E2E SECOND_LAUNCH {\"args\":[\"$BACKEND\",\"a\",\"b\",\"c d\"],\"cwd\":\"/tmp\"}"
}

case "$CASE" in
  page) case_page ;;
  close) case_close ;;
  second-launch) case_second_launch ;;
  setup-failure) case_setup_failure ;;
  backend-ipc) case_backend_ipc ;;
  backend-asset) case_backend_asset ;;
  backend-dialog) case_backend_dialog ;;
  backend-second-launch) case_backend_second_launch ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$CASE]"
