#!/usr/bin/env bash
# End-to-end driver: run_e2e.sh CASE APP BACKEND XCLOSE JOBS
#   APP      the program built around tests/e2e/app_page
#   BACKEND  the backend test app built around tests/e2e/backend_page
#   XCLOSE   the helper that sends a window manager's close request
#   JOBS     the program built around tests/e2e/jobs_page
# Each case runs under its own Xvfb server and D-Bus session, in a fresh
# home folder. The pages report what they observe as console lines
# "E2E <TAG> <json>", which the test builds write to the process's output.
set -uo pipefail

CASE=$1 APP=$2 BACKEND=$3 XCLOSE=$4 JOBS=$5
source "$(dirname "$0")/e2e_lib.sh"

# count_lines NAME TEXT: how many of NAME's output lines hold TEXT.
count_lines() {
  cat "$WORK/$1.out" "$WORK/$1.err" 2>/dev/null | grep -cF -- "$2"
}

# wait_count NAME TEXT N [TIMEOUT]: until N of NAME's output lines hold TEXT.
wait_count() {
  local name=$1 text=$2 n=$3 end=$((SECONDS + ${4:-$STEP_TIMEOUT}))
  until [ "$(count_lines "$name" "$text")" -ge "$n" ]; do
    [ $SECONDS -ge $end ] && fail "fewer than $n \"$text\" from $name within ${4:-$STEP_TIMEOUT}s"
    grep -qF "E2E PAGE_ERROR" "$WORK/$name.out" "$WORK/$name.err" 2>/dev/null && fail "the page failed"
    sleep 0.1
  done
}

# refute_sanitizer_report NAME: the sanitizers reported nothing for NAME.
refute_sanitizer_report() {
  ! grep -qE "Sanitizer|runtime error:" "$WORK/$1.err" || fail "a sanitizer report from $1"
}

# The web processes of the program PID (WebKit starts them as its children).
web_processes() { pgrep -P "$1" WebKitWebProc; }

# kill_web_processes PID: ends the program's web processes as a crash would.
kill_web_processes() {
  local pids
  pids=$(web_processes "$1")
  [ -n "$pids" ] || fail "no web process of $1"
  kill -KILL $pids
}

# The program's notice that the page of window `main` has gone.
PAGE_ENDED='the page of window `main` ended'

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
  expect_line backend 'E2E LONG_TEXTS {"echoed":true,"withNul":true,"nested":true,"decoded":60000,"lone":true}'
  local cut='{"ok":false,"error":"invalid IPC message: malformed arguments"}'
  expect_line backend "E2E CUT_TEXTS {\"nul\":$cut,\"lone\":$cut,\"loneThenMore\":$cut,\"nulInside\":{\"ok\":true,\"value\":\"a\\u0000b\"}}"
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
  # "sub" beside the scoped files links to a folder whose parent holds other
  # files of the same names: "<folder>/sub/../in.png" must not reach them.
  mkdir -p "$WORK/elsewhere/deep"
  cp "$WORK/in.png" "$WORK/clip.webm" "$WORK/elsewhere/"
  ln -s "$WORK/elsewhere/deep" "$WORK/sub"
  start backend "$BACKEND" --file scenario=asset --file "image=$WORK/in.png" \
    --file "outside=$WORK/outside.png" --file "video=$WORK/clip.webm"
  wait_line backend "E2E DONE" $STARTUP_TIMEOUT
  expect_line backend 'E2E ASSET_IMAGE {"before":false,"after":true,"outside":false,"traversal":false,"linked":false}'
  expect_line backend 'E2E ASSET_VIDEO_OUTSIDE {"refused":true}'
  grep -E 'E2E ASSET_VIDEO \{"duration":4,"target":2,"at":2\}' "$WORK/backend.out" "$WORK/backend.err" >/dev/null ||
    fail "the video did not seek to the middle"
  expect_line backend 'E2E ASSET_VIDEO_LINKED {"refused":true}'
}

case_backend_dialog() {
  start backend "$BACKEND" --file scenario=dialog
  wait_line backend "E2E READY" $STARTUP_TIMEOUT
  local chooser
  chooser=$(wait_chooser) || fail "no file chooser appeared"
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
  # Otherwise they arrive as given: the toolkit's options are plain arguments.
  (cd /tmp && timeout $STEP_TIMEOUT "$BACKEND" -- --gapplication-service --help -x "" >"$WORK/second.out" 2>&1) ||
    fail "second launch with options failed"
  wait_line backend "E2E SECOND_LAUNCH {\"args\":[\"$BACKEND\",\"--\",\"--gapplication-service\",\"--help\",\"-x\",\"\"],\"cwd\":\"/tmp\"}"
}

# Closing the window while asset writes run ends the program with exactly
# code 0, again and again, with nothing torn down under the running jobs.
case_exit_with_jobs() {
  local round rounds=20
  for round in $(seq 1 $rounds); do
    start jobs "$JOBS"
    wait_line jobs "E2E JOBS_RUNNING" $STARTUP_TIMEOUT
    "$XCLOSE" "$(window_named "$TITLE")"
    wait_exit "$PID"
    [ "$RC" = 0 ] || fail "round $round of $rounds: exit code $RC"
    refute_sanitizer_report jobs
    rm -f "$WORK/jobs.out" "$WORK/jobs.err"
  done
}

# start_registered: starts the program and registers its page for the close
# protocol; sets WIN to its window.
start_registered() {
  start app "$APP"
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  WIN=$(window_named "$TITLE")
  xdotool mousemove --window "$WIN" 300 300 click 1
  wait_line app 'E2E REGISTERED {"ok":true,"value":null}'
}

# The page's web process dies: until the page is back nothing can answer a
# close, so the close is not held back. The first close usually arrives
# before the page is back; should the page win that race, its web process
# dies again before the next close, so that no page ever sees two closes
# (its answer would let the close pass for another reason).
case_page_gone_close() {
  start_registered
  kill_web_processes "$PID"
  wait_line app "$PAGE_ENDED"
  local end=$((SECONDS + STEP_TIMEOUT)) shown pids
  while kill -0 "$PID" 2>/dev/null; do
    [ $SECONDS -ge $end ] && fail "the window cannot be closed without its page"
    shown=$(web_processes "$PID")
    "$XCLOSE" "$WIN" 2>/dev/null
    sleep 0.3
    # Only processes that were there before the close: one just started is
    # left to finish its launch, which the engine does not survive losing.
    pids=$(web_processes "$PID")
    for pid in $pids; do
      grep -qx "$pid" <<<"$shown" && kill -KILL "$pid" 2>/dev/null
    done
  done
  wait_exit "$PID"
  [ "$RC" = 0 ] || fail "exit code $RC after closing the window without its page"
  refute_line app "E2E READY_SENT"
  refute_sanitizer_report app
}

# The page's web process dies once: the page comes back, its commands work,
# and the registration still holds closes back until the page answers.
case_page_gone_reload() {
  start_registered
  kill_web_processes "$PID"
  wait_line app "$PAGE_ENDED"
  wait_count app "E2E READY null" 2 $STARTUP_TIMEOUT
  [ "$(count_lines app 'E2E GRANTED {"ok":true,"value":null}')" = 2 ] || fail "the page's commands failed after it came back"
  [ "$(count_lines app 'E2E REGISTERED')" = 1 ] || fail "the page registered again"

  "$XCLOSE" "$WIN"
  wait_line app 'E2E CLOSE_REQUESTED {"id":1,"count":1}'
  kill -0 "$PID" 2>/dev/null || fail "the program ended although the close was held back"
  "$XCLOSE" "$WIN"
  wait_line app 'E2E READY_SENT {"ok":true,"value":null}'
  wait_exit "$PID"
  [ "$RC" = 0 ] || fail "exit code $RC after zor_close_ready"
  refute_sanitizer_report app
}

# A launch without a display: the first fails at start-up, a second one
# hands its link over to the running instance all the same.
case_second_launch_no_display() {
  local link="zor-beta://auth/callback?code=headless"
  (env -u DISPLAY timeout $STEP_TIMEOUT "$APP" >"$WORK/lone.out" 2>"$WORK/lone.err")
  local rc=$?
  [ "$rc" = 101 ] || fail "a first launch without a display exited with $rc"
  expect_line lone "ZOR- desktop startup failed: cannot open display"

  start app "$APP"
  local primary=$PID
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  (cd /tmp && env -u DISPLAY timeout $STEP_TIMEOUT "$APP" "$link" >"$WORK/second.out" 2>"$WORK/second.err")
  rc=$?
  [ "$rc" = 0 ] || fail "the second process without a display exited with $rc"
  wait_line app "E2E PENDING {\"ok\":true,\"value\":{\"id\":1,\"url\":\"$link\"}}"

  "$XCLOSE" "$(window_named "$TITLE")"
  wait_exit "$primary"
  [ "$RC" = 0 ] || fail "exit code $RC of the first instance"
}

# second_launch NAME ARGS...: a second launch of the program that must hand
# over and exit 0.
second_launch() {
  local name=$1
  shift
  (cd /tmp && timeout $STEP_TIMEOUT "$APP" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err")
  local rc=$?
  [ "$rc" = 0 ] || fail "the second launch $name exited with $rc"
}

# Launch arguments reach the program as given: none of them is an option of
# the toolkit's, in the first launch or in a second one.
case_launch_arguments() {
  local link="zor-beta://auth/callback?code=x" other="zor-beta://auth/callback?code=y"
  start app "$APP" --gapplication-service --help -- "$link"
  local primary=$PID
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  expect_line app "E2E PENDING {\"ok\":true,\"value\":{\"id\":1,\"url\":\"$link\"}}"
  local win
  win=$(window_named "$TITLE")

  # Three entries: no link is taken.
  second_launch dashes -- "$other"
  # The window, taken off the screen, is brought back by a second launch
  # whatever its arguments.
  xdotool windowunmap --sync "$win"
  [ -z "$(windows_named "$TITLE")" ] || fail "the window is still visible"
  second_launch service --gapplication-service
  local end=$((SECONDS + STEP_TIMEOUT))
  until [ -n "$(windows_named "$TITLE")" ]; do
    [ $SECONDS -ge $end ] && fail "the window was not brought forward"
    sleep 0.1
  done
  # A single link is taken; the one after "--" never was.
  second_launch single "$other"
  wait_line app "E2E PENDING {\"ok\":true,\"value\":{\"id\":2,\"url\":\"$other\"}}"
  [ "$(count_lines app 'E2E AUTH_LINK')" = 1 ] || fail "a link was taken from a launch with several arguments"

  "$XCLOSE" "$win"
  wait_exit "$primary"
  [ "$RC" = 0 ] || fail "exit code $RC of the first instance"
}

# The media plug-in folder, relative to the layout's root (lib/<multiarch>/zor-desktop).
plugin_folder() {
  local build
  build=$(dirname "$(dirname "$BACKEND")")
  (cd "$build" && dirname "$(find lib -name libgstzorasset.so | head -1)")
}

# relocate ROOT: copies the backend app's layout from the build tree (its
# program in bin/, the media plug-in folder under lib/ and its page folder
# share/<program>/) under ROOT.
relocate() {
  local build name
  build=$(dirname "$(dirname "$BACKEND")") name=$(basename "$BACKEND")
  mkdir -p "$1/bin" "$1/share"
  cp "$BACKEND" "$1/bin/" && cp -r "$build/lib" "$1/" && cp -r "$build/share/$name" "$1/share/" ||
    fail "cannot copy the layout to $1"
}

# web_plugin_path PID: GST_PLUGIN_PATH as the web process of PID has it.
web_plugin_path() {
  local web
  web=$(pgrep -P "$1" -f WebKitWebProcess | head -1)
  [ -n "$web" ] || fail "no web process under $1"
  tr '\0' '\n' <"/proc/$web/environ" | sed -n 's/^GST_PLUGIN_PATH=//p'
}

case_backend_relocated() {
  unset GST_PLUGIN_PATH
  local name real=$BACKEND
  name=$(basename "$BACKEND")
  # The same program, moved, finds its page and the plug-in beside its own
  # file: not beside the link it is started through, not under the working
  # folder, not in the build tree. Decoys wait in the places a wrong lookup
  # would try.
  relocate "$WORK/moved"
  mkdir -p "$WORK/decoy/bin" "$WORK/decoy/share/$name/frontend"
  cp -r "$WORK/moved/lib" "$WORK/decoy/"
  printf '<!doctype html><script src="decoy.js"></script>\n' >"$WORK/decoy/share/$name/frontend/index.html"
  printf 'console.log("E2E PAGE_ERROR the decoy page was served");\n' >"$WORK/decoy/share/$name/frontend/decoy.js"
  ln -s "$WORK/moved/bin/$name" "$WORK/decoy/bin/$name"
  cd "$WORK/decoy/bin" || fail "cd"
  BACKEND=$WORK/decoy/bin/$name
  case_backend_asset
  [ "$(web_plugin_path "$PID")" = "$WORK/moved/$(plugin_folder)" ] ||
    fail "the web process's plug-in path is \"$(web_plugin_path "$PID")\""
  kill "$PID"
  wait_exit "$PID"

  # GStreamer would split a folder name holding ':' into other folders: the
  # program leaves such a folder off its path and says so.
  BACKEND=$real
  relocate "$WORK/opt:moved"
  start colon "$WORK/opt:moved/bin/$name" --file scenario=none
  wait_line colon "E2E DONE" $STARTUP_TIMEOUT
  [ -z "$(web_plugin_path "$PID")" ] || fail "the web process's plug-in path is \"$(web_plugin_path "$PID")\""
  expect_line colon "the media plug-in folder $WORK/opt:moved/$(plugin_folder) holds ':'"
}

# The web engine's own folders, named after the program, are the user's
# alone whatever the umask: the data folder the engine would make 0777 under
# umask 000 is made 0700 first, and the cache folder, left 0777 by an
# earlier run, is narrowed. What the engine makes inside sits under them.
case_engine_folders() {
  local name data cache
  name=$(basename "$APP")
  data=$XDG_DATA_HOME/$name cache=$XDG_CACHE_HOME/$name
  mkdir -p "$cache"
  chmod 0777 "$cache"
  umask 000
  start app "$APP"
  wait_line app "E2E READY" $STARTUP_TIMEOUT
  # The engine keeps its storage and caches there.
  local end=$((SECONDS + STEP_TIMEOUT))
  until [ -d "$data/storage" ] && [ -d "$cache/WebKitCache" ]; do
    [ $SECONDS -ge $end ] && fail "the engine made no folders in $data and $cache: $(ls -A "$data" "$cache")"
    sleep 0.1
  done
  [ "$(stat -c %a "$data")" = 700 ] || fail "$data has mode $(stat -c %a "$data")"
  [ "$(stat -c %a "$cache")" = 700 ] || fail "$cache has mode $(stat -c %a "$cache")"
  "$XCLOSE" "$(window_named "$TITLE")"
  wait_exit "$PID"
  [ "$RC" = 0 ] || fail "exit code $RC after closing the window"
}

case "$CASE" in
  engine-folders) case_engine_folders ;;
  page) case_page ;;
  close) case_close ;;
  second-launch) case_second_launch ;;
  setup-failure) case_setup_failure ;;
  backend-ipc) case_backend_ipc ;;
  backend-asset) case_backend_asset ;;
  backend-dialog) case_backend_dialog ;;
  backend-second-launch) case_backend_second_launch ;;
  exit-with-jobs) case_exit_with_jobs ;;
  page-gone-close) case_page_gone_close ;;
  page-gone-reload) case_page_gone_reload ;;
  second-launch-no-display) case_second_launch_no_display ;;
  launch-arguments) case_launch_arguments ;;
  backend-relocated) case_backend_relocated ;;
  *) fail "unknown case" ;;
esac
echo "PASS [$CASE]"
