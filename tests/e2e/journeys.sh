#!/usr/bin/env bash
# The journeys: journeys.sh JOURNEY APP XCLOSE PROJECT_REF
#   JOURNEY      store, media, export, credentials, window or signals
#   APP          the program built around tests/e2e/journey_page
#   XCLOSE       the helper that sends a window manager's close request
#   PROJECT_REF  the hosted backend's project reference the program was built with
# Each journey walks one command family through the real program in a real
# window, as a user's page would, under its own X server and D-Bus session
# with a private home and XDG folders. The program is started with a sign-in
# link that names the journey; the page (journey_page/) checks the answers
# it can check itself and reports the rest, which this driver compares with
# what it finds on disk. The driver answers the real file dialogs with
# xdotool, restarts the program where a journey reads back, and signals the
# page with further sign-in links (a second launch).
set -uo pipefail

CASE=journey-$1 JOURNEY=$1 APP=$2 XCLOSE=$3 PROJECT_REF=$4
source "$(dirname "$0")/e2e_lib.sh"

# The file chooser opens in the folder the program was started in.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"

DATA=$XDG_DATA_HOME/com.quon.zor.beta
RUN=0  # how many times the program was started; its output is app$RUN

sha256() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
file_sha256() { sha256sum "$1" | cut -d' ' -f1; }
link() { echo "zor-beta://auth/callback?code=$1"; }

# Put before the program's file by a journey that needs it started through
# another program (which must exec it: the process stays the same).
LAUNCHER=()

# launch PHASE [ARGUMENT]: starts the program on the journey's PHASE, from
# the current folder, and waits until its page runs.
launch() {
  RUN=$((RUN + 1))
  start "app$RUN" "${LAUNCHER[@]}" "$APP" "$(link "${JOURNEY}_$1${2:+_$2}")"
  APP_PID=$PID
  wait_line "app$RUN" "E2E JOURNEY " $STARTUP_TIMEOUT
}

# on_page TEXT [TIMEOUT]: waits for TEXT from the running page.
on_page() { wait_line "app$RUN" "$1" "${2:-$STEP_TIMEOUT}"; }
# wait_step NAME [TIMEOUT]: the page has come to its step NAME.
wait_step() { on_page "E2E STEP \"$1\"" "${2:-$STEP_TIMEOUT}"; }
# expect_value NAME JSON: the page reported exactly JSON under NAME.
expect_value() { expect_line "app$RUN" "E2E VALUE {\"name\":\"$1\",\"value\":$2}"; }
# value_of NAME: the JSON the page reported under NAME; nothing when none.
value_of() {
  grep -oh "E2E VALUE {\"name\":\"$1\",\"value\":.*}$" "$WORK/app$RUN.out" "$WORK/app$RUN.err" |
    head -1 | sed "s/^E2E VALUE {\"name\":\"$1\",\"value\"://; s/}\$//"
}

# signal CODE: a second launch hands the page the sign-in link CODE.
signal() {
  on_page "E2E WAIT \"$1\""
  (cd / && timeout $STEP_TIMEOUT "$APP" "$(link "$1")" >>"$WORK/second.out" 2>>"$WORK/second.err") ||
    fail "the second launch for \"$1\" failed"
}

# finish_phase [TIMEOUT]: the page walked its phase; every check it made held.
finish_phase() {
  on_page "E2E DONE " "${1:-$STEP_TIMEOUT}"
  local mismatches
  mismatches=$(grep -ohF "E2E MISMATCH" "$WORK/app$RUN.out" "$WORK/app$RUN.err" | wc -l)
  if [ "$mismatches" != 0 ]; then
    grep -oh "E2E MISMATCH .*" "$WORK/app$RUN.out" "$WORK/app$RUN.err"
    fail "$mismatches checks of the page failed"
  fi
  expect_line "app$RUN" '"mismatches":[]}'
}

# quit: closes the window (the page has not registered for the close
# protocol) and expects exit code 0.
quit() {
  "$XCLOSE" "$(window_named "$TITLE")"
  wait_exit "$APP_PID"
  [ "$RC" = 0 ] || fail "exit code $RC after closing the window"
}

# --- the real file dialogs ---

# press_on WINDOW KEYS...: focuses WINDOW and presses KEYS.
press_on() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" && xdotool key --clearmodifiers "$@"
}

# chooser_keys KEYS...: waits for the file chooser, focuses it and presses
# KEYS.
chooser_keys() {
  local chooser
  chooser=$(wait_chooser) || fail "no file chooser appeared"
  press_on "$chooser" "$@" || fail "cannot press $* in the file chooser"
}

# choose_name NAME: types NAME, a name in the folder the chooser opened in,
# into its location and accepts it (Open).
choose_name() {
  chooser_keys ctrl+l
  xdotool type --delay 10 "$1"
  xdotool key Return
}

# chooser_answer KEY: answers the file chooser with KEY, a key that closes
# it, and waits until it has closed. A key that reaches a chooser before it
# can take keys (on a busy machine) is lost: a chooser still open five
# seconds after its key gets it again.
chooser_answer() {
  local chooser end=$((SECONDS + STEP_TIMEOUT)) pressed=""
  chooser=$(wait_chooser) || fail "no file chooser appeared"
  while xwininfo -id "$chooser" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    [ $SECONDS -ge $end ] && fail "the file chooser did not close on $1"
    if [ -z "$pressed" ] || [ $((SECONDS - pressed)) -ge 5 ]; then
      press_on "$chooser" "$1"
      pressed=$SECONDS
    fi
    sleep 0.1
  done
}

# accept_suggested: saves under the name the program suggested, in the
# folder the chooser opened in.
accept_suggested() { chooser_answer Return; }
dismiss_dialog() { chooser_answer Escape; }
# select_start_folder: Select Folder on the folder the chooser opened in.
select_start_folder() { chooser_answer alt+s; }

# --- ffmpeg ---

# clip PATH SECONDS SIZE: a test video (H.264, 25 frames a second, no sound).
clip() {
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=duration=$2:size=$3:rate=25" -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast "$1" || fail "ffmpeg could not make $1"
}

# freeze_ffmpeg: waits until the program runs ffmpeg and stops it, so that
# the job it belongs to can only end by being cancelled.
freeze_ffmpeg() {
  local end=$((SECONDS + STEP_TIMEOUT)) child=""
  until [ -n "$child" ]; do
    [ $SECONDS -ge $end ] && fail "the program started no ffmpeg"
    child=$(pgrep -P "$APP_PID" -x ffmpeg)
    sleep 0.05
  done
  kill -STOP "$child"
  FROZEN=$child
}

# wait_until WHAT COMMAND...: until COMMAND succeeds, within the step
# timeout.
wait_until() {
  local what=$1 end=$((SECONDS + STEP_TIMEOUT))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && fail "$what: not within ${STEP_TIMEOUT}s"
    sleep 0.05
  done
}

# gone PID: the process has ended; an orphan's zombie that nobody reaps
# counts as ended.
gone() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -z "$state" ] || [[ $state == Z* ]]
}

# --- the journeys ---

journey_store() {
  cd "$WORK" && launch first
  finish_phase 240
  quit
  [ -f "$DATA/zor.sqlite" ] && [ -f "$DATA/history-archive.sqlite" ] || fail "the store's files are missing"
  # Two contents of the account, each once, named by its digest.
  [ "$(ls -A "$DATA/assets" | grep -cE '^[0-9a-f]{64}$')" = 2 ] && [ "$(ls -A "$DATA/assets" | wc -l)" = 2 ] ||
    fail "the assets folder holds $(ls -A "$DATA/assets")"
  launch restart
  finish_phase 240
  quit
}

# asset_entry LIBRARY_ID RELATIVE_PATH FILE MODIFIED: the listing's entry of
# FILE (RELATIVE_PATH with "\" between its components).
asset_entry() {
  local library=$1 relative=$2 file=$3 modified=$4 bytes
  bytes=$(stat -c %s "$file")
  printf '{"id":"%s","libraryId":"%s","name":"%s","relativePath":"%s","bytes":%s,"modified":%s,"description":"","tags":[]}' \
    "$(sha256 "$library:$relative:$bytes:$modified")" "$library" "${relative##*\\}" "${relative//\\/\\\\}" \
    "$bytes" "$modified"
}

journey_media() {
  local account=journey-acct_1 lib=$WORK/library
  mkdir -p "$lib/sub"
  clip "$lib/clip.mp4" 6 320x240
  clip "$lib/long.mp4" 120 160x90
  printf 'Grüße aus der Reise ✓\n' >"$lib/notes.txt"
  printf 'x' >"$lib/sub/inner.txt"
  printf '#!/bin/sh\n' >"$lib/run.sh"
  : >"$lib/.DS_Store"
  # Listed files carry their modification time in whole milliseconds.
  local modified=1700000000123
  find "$lib" -exec touch -h -d @1700000000.123456 {} +

  local real library media cache
  real=$(realpath "$lib")
  library=$(sha256 "$real")
  media=$DATA/local-attachments-accounts/$(sha256 "$account")/media-v1
  cache=$media/cache
  local clip_entry
  clip_entry=$(asset_entry "$library" clip.mp4 "$lib/clip.mp4" $modified)

  cd "$lib" && launch first && cd "$WORK"
  wait_step pick-folder
  select_start_folder
  # Probe, proxy, playback and the material strip come first.
  wait_step save-preview 120
  expect_value listing "{\"ok\":true,\"value\":{\"id\":\"$library\",\"label\":\"library\",\"assets\":[$clip_entry,$(
    asset_entry "$library" long.mp4 "$lib/long.mp4" $modified),$(
    asset_entry "$library" notes.txt "$lib/notes.txt" $modified),$(
    asset_entry "$library" 'sub\inner.txt' "$lib/sub/inner.txt" $modified)],\"truncated\":false}}"
  expect_value granted-path "{\"ok\":true,\"value\":\"$real\"}"
  local clip_id
  clip_id=$(sha256 "$library:clip.mp4:$(stat -c %s "$lib/clip.mp4"):$modified")
  local proxy=$cache/$(sha256 "proxy1:$library:$clip_id:1.000000:4.000000").mp4
  expect_value proxy "{\"ok\":true,\"value\":{\"path\":\"$proxy\"}}"
  [ -f "$proxy" ] || fail "no proxy at $proxy"

  accept_suggested
  # The preview renders under a sanitizer, on a machine that may be busy.
  wait_step dismiss-preview 120
  local preview=$lib/ZOR-preview.mp4
  [ -f "$preview" ] || fail "the preview was not saved under its suggested name"
  expect_value preview "{\"ok\":true,\"value\":{\"name\":\"ZOR-preview.mp4\",\"duration\":4,\"bytes\":$(
    stat -c %s "$preview"),\"audio\":false,\"fps\":30,\"width\":960,\"height\":540}}"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$preview")" = 960,540 ] ||
    fail "the preview is not 960x540"
  [ -z "$(find "$lib" -name '.zor-*')" ] || fail "the preview export left its temporary file"
  [ -z "$(ls -A "$media/jobs")" ] || fail "the preview export left its job folder"
  dismiss_dialog

  wait_step pick-script
  [ "$(cat "$HOME/opened.txt")" = "1 $real" ] || fail "the opener was not given the granted folder: $(cat "$HOME/opened.txt")"
  choose_name run.sh
  freeze_ffmpeg
  signal long-job-runs
  on_page '"name":"cancel-latency-ms"'
  expect_value script-grant "{\"ok\":true,\"value\":[{\"id\":\"$(sha256 "$real/run.sh")\",\"label\":\"run.sh\",\"assets\":[],\"truncated\":false}]}"
  [ "$(wc -l <"$HOME/opened.txt")" = 1 ] || fail "a refused item reached the opener"
  ! kill -0 "$FROZEN" 2>/dev/null || fail "the cancelled ffmpeg still runs"
  [ -z "$(find "$cache" -name '*.partial.mp4')" ] || fail "the cancelled proxy left its partial file"

  on_page 'E2E WAIT "cache-counted"'
  local cached
  cached=$(find "$cache" -maxdepth 1 -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
  signal cache-counted
  finish_phase
  expect_value cache-cleared "{\"ok\":true,\"value\":{\"clearedBytes\":$cached}}"
  [ -z "$(ls -A "$cache")" ] || fail "the cleared cache still holds $(ls -A "$cache")"
  echo "cancel answered $(value_of cancel-latency-ms) ms after zor_media_cancel"
  quit

  # The window closed while a preview export renders: the program ends with
  # code 0 and neither its ffmpeg nor its working files outlive it.
  rm -f "$lib/ZOR-preview.mp4"
  cd "$lib" && launch exit "$library" && cd "$WORK"
  wait_step save-exit-preview
  accept_suggested
  wait_until "the export's ffmpeg" ffmpeg_started
  freeze_ffmpeg
  PIDS+=("$FROZEN")
  [ -n "$(find "$media/jobs" -mindepth 1 -maxdepth 1 -type d)" ] || fail "no job folder while the export renders"
  expect_line "app$RUN" 'E2E OK "long clip listed"'
  quit
  ! kill -0 "$FROZEN" 2>/dev/null || fail "ffmpeg $FROZEN outlived the program"
  [ -z "$(pgrep -f -- "$media/jobs")" ] || fail "a process still works in the job folder"
  [ -z "$(ls -A "$media/jobs")" ] || fail "the export's job folder outlived the program: $(ls -A "$media/jobs")"
  [ -z "$(find "$lib" -name '.zor-*' -o -name 'ZOR-preview.mp4')" ] || fail "the export left a file in the library"
}

journey_export() {
  # The save dialog opens in the program's folder, with the name the page
  # suggested; the driver accepts both.
  local out=$WORK/out report="Bericht ✓.bin"
  mkdir -p "$out"
  local real
  real=$(realpath "$out")
  cd "$out" && launch first && cd "$WORK"
  wait_step save-report
  accept_suggested
  on_page 'E2E WAIT "partial-checked"'
  # While the export is open: its temporary file beside the destination
  # holds what was appended, and the destination does not exist yet.
  local id
  id=$(value_of save-report-id | tr -d '"')
  [ "$(stat -c %s "$out/.zor-export-$id.tmp" 2>/dev/null)" = 2097152 ] || fail "no temporary file of 2 MiB for $id"
  [ ! -e "$out/$report" ] || fail "the destination exists before the export is finished"
  signal partial-checked

  wait_step save-notes
  [ "$(file_sha256 "$out/$report")" = "$(value_of report-sha256 | tr -d '"')" ] ||
    fail "the saved file is not what the page sent"
  accept_suggested
  wait_step save-script
  [ "$(cat "$out/notes.txt")" = "Notizen ✓" ] || fail "notes.txt holds $(cat "$out/notes.txt")"
  [ "$(cat "$HOME/opened.txt")" = "1 $real/notes.txt" ] || fail "the opener was given $(cat "$HOME/opened.txt")"
  accept_suggested
  wait_step dismiss-export
  [ -f "$out/tool.sh" ] && [ ! -s "$out/tool.sh" ] || fail "the empty script was not saved"
  [ "$(wc -l <"$HOME/opened.txt")" = 1 ] || fail "a script reached the opener"
  dismiss_dialog
  wait_step save-aborted
  accept_suggested
  wait_step save-reloaded
  accept_suggested
  finish_phase
  # Neither the aborted nor the reloaded export left a file.
  [ "$(ls -A "$out" | sort | tr '\n' '|')" = "$report|notes.txt|tool.sh|" ] ||
    fail "the destination folder holds $(ls -A "$out")"
  quit

  # The window closed while an export is open: its temporary file goes with
  # the program.
  cd "$out" && launch exit && cd "$WORK"
  wait_step save-exit
  accept_suggested
  on_page 'E2E WAIT "window-closes"'
  expect_line "app$RUN" 'E2E OK "exit chunk"'
  id=$(value_of save-exit-id | tr -d '"')
  [ "$(stat -c %s "$out/.zor-export-$id.tmp" 2>/dev/null)" = 1048576 ] || fail "no temporary file of 1 MiB for $id"
  quit
  [ "$(ls -A "$out" | sort | tr '\n' '|')" = "$report|notes.txt|tool.sh|" ] ||
    fail "the closed program left $(ls -A "$out")"
}

# start_keyring: the user's keyring, as a desktop login leaves it: a Secret
# Service (gnome-keyring) on the session bus with its login keyring unlocked.
# Without one, the bus would start the service on the first request, locked,
# and its unlock prompt would wait for a person.
start_keyring() {
  printf 'journey login' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$WORK/keyring.out" 2>"$WORK/keyring.err" &
  PIDS+=("$!")
  local end=$((SECONDS + STEP_TIMEOUT))
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    [ $SECONDS -ge $end ] && fail "no Secret Service on the bus within ${STEP_TIMEOUT}s"
    sleep 0.1
  done
}

journey_credentials() {
  local vault=$DATA/auth-dpapi-v1 keys=$DATA.keys session="zor-auth-session-v1:$PROJECT_REF" name
  start_keyring
  cd "$WORK" && launch first "$PROJECT_REF"
  finish_phase
  quit
  # The master key went to the keyring: the key folder only records that.
  [ -f "$keys/master.key.in-keyring" ] && [ ! -e "$keys/master.key" ] ||
    fail "the master key is not in the keyring: the key folder holds $(ls -A "$keys")"
  # One file a stored key, named by the key's digest, readable by the user
  # alone, and none holds a value in the clear.
  local stored=""
  for name in "$session" "$session-code-verifier" "$session-user" "zor-auth-partition-v1:$PROJECT_REF"; do
    stored+="$(sha256 "$name").bin"$'\n'
  done
  [ "$(ls -A "$vault" | sort)" = "$(printf '%s' "$stored" | sort)" ] || fail "the vault holds $(ls -A "$vault")"
  for name in "$vault"/*; do
    [ "$(stat -c %a "$name")" = 600 ] || fail "$name has mode $(stat -c %a "$name")"
  done
  for name in 'Zoë' 'verifier-1' 'partition-' '✓✓✓'; do
    ! grep -rqF "$name" "$vault" || fail "the vault holds \"$name\" in the clear"
  done
  launch restart "$PROJECT_REF"
  finish_phase
  quit
  [ ! -e "$vault/$(sha256 "$session").bin" ] || fail "the removed session is still stored"
}

journey_window() {
  local lib=$WORK/library
  mkdir -p "$lib"
  clip "$lib/long.mp4" 120 160x90
  ffmpeg -nostdin -loglevel error -f lavfi -i color=c=red:s=8x8 -frames:v 1 "$lib/image.png" || fail "ffmpeg"
  cd "$lib" && launch first && cd "$WORK"
  wait_step pick-folder
  select_start_folder
  freeze_ffmpeg
  signal long-job-runs
  # The page reloads, listens, and asks for a close request.
  wait_step close-window
  local win
  win=$(window_named "$TITLE")
  "$XCLOSE" "$win"
  wait_step close-window-again
  kill -0 "$APP_PID" 2>/dev/null && [ -n "$(windows_named "$TITLE")" ] || fail "the close was not held back"
  ! kill -0 "$FROZEN" 2>/dev/null || fail "the cancelled ffmpeg still runs"
  "$XCLOSE" "$win"
  finish_phase
  wait_exit "$APP_PID"
  [ "$RC" = 0 ] || fail "exit code $RC after zor_close_ready"
}

# found_in FOLDER PATTERN: sets PARTIAL to the first file in FOLDER named
# like PATTERN; fails when there is none.
found_in() {
  PARTIAL=$(find "$1" -maxdepth 1 -name "$2" 2>/dev/null | head -1)
  [ -n "$PARTIAL" ]
}

# ffmpeg_writes FILE: sets FFMPEG to the program's ffmpeg child whose last
# argument names FILE (the program may spell its folder otherwise); fails
# while there is none.
ffmpeg_writes() {
  local pid last
  for pid in $(pgrep -P "$APP_PID" -x ffmpeg); do
    last=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | tail -1)
    if [ "${last##*/}" = "${1##*/}" ]; then
      FFMPEG=$pid
      return 0
    fi
  done
  return 1
}

# ffmpeg_started: the program runs an ffmpeg.
ffmpeg_started() { [ -n "$(pgrep -P "$APP_PID" -x ffmpeg)" ]; }

# render_then_signal PHASE SIGNAL: starts the program on PHASE (proxy or
# export) of the granted library, waits until its ffmpeg writes the result
# file and sends SIGNAL to the program. Sets PARTIAL (the result file) and
# FFMPEG.
render_then_signal() {
  local phase=$1 sig=$2
  # The export probes and renders its part before the slow join: under a
  # sanitizer on a busy machine that takes longer than one page step.
  local STEP_TIMEOUT=$((STEP_TIMEOUT * 4))
  cd "$SIGNALS_LIB" && launch "$phase" "$SIGNALS_LIBRARY" && cd "$WORK"
  if [ "$phase" = proxy ]; then
    wait_step proxy-runs
    wait_until "a partial proxy in the cache" found_in "$SIGNALS_MEDIA/cache" '*.partial.mp4'
  else
    wait_step save-export
    # No earlier preview there: the dialog would ask before replacing it.
    rm -f "$SIGNALS_LIB/ZOR-preview.mp4"
    accept_suggested
    wait_until "the export's partial file beside its destination" found_in "$SIGNALS_LIB" '.zor-*.partial.mp4'
    [ -n "$(ls -A "$SIGNALS_MEDIA/jobs")" ] || fail "no job folder while the export renders"
  fi
  # The program makes the result file before it starts the ffmpeg that
  # writes it.
  wait_until "the program's ffmpeg writing $PARTIAL" ffmpeg_writes "$PARTIAL"
  PIDS+=("$FFMPEG")
  kill -s "$sig" "$APP_PID"
  wait_exit "$APP_PID"
  [ "$RC" = $((128 + $(kill -l "$sig"))) ] || fail "exit status $RC after SIG$sig during the $phase: not ended by it"
}

# no_leftovers: neither the render's result file nor a job folder remains.
no_leftovers() { [ ! -e "$PARTIAL" ] && [ -z "$(ls -A "$SIGNALS_MEDIA/jobs" 2>/dev/null)" ]; }

journey_signals() {
  SIGNALS_LIB=$WORK/library
  mkdir -p "$SIGNALS_LIB"
  clip "$SIGNALS_LIB/long.mp4" 120 160x90
  SIGNALS_LIBRARY=$(sha256 "$(realpath "$SIGNALS_LIB")")
  SIGNALS_MEDIA=$DATA/local-attachments-accounts/$(sha256 journey-acct_1)/media-v1
  # The real ffmpeg, first on the program's PATH; a run that writes a result
  # file (*.partial.mp4) reads its input at a crawl, so the render is under
  # way when the signal comes. The export's parts render at full speed.
  local tools=$WORK/tools
  mkdir -p "$tools"
  printf '#!/bin/sh\nfor last; do :; done\ncase $last in *.partial.mp4) exec %s -readrate 0.01 "$@" ;; esac\nexec %s "$@"\n' \
    "$(command -v ffmpeg)" "$(command -v ffmpeg)" >"$tools/ffmpeg"
  chmod +x "$tools/ffmpeg"
  export PATH=$tools:$PATH
  # A program started in the background of a script ignores SIGINT, and an
  # ignored signal stays ignored; a desktop starts it with the default.
  LAUNCHER=(env --default-signal=INT)

  cd "$SIGNALS_LIB" && launch grant && cd "$WORK"
  wait_step pick-folder
  select_start_folder
  finish_phase
  expect_value library "\"$SIGNALS_LIBRARY\""
  quit

  # A logout, `kill`, Ctrl+C or a closed terminal: the program ends by the
  # signal, after the clean-up of an exit.
  local sig phase
  for sig in TERM INT HUP; do
    for phase in proxy export; do
      render_then_signal "$phase" "$sig"
      gone "$FFMPEG" || fail "ffmpeg $FFMPEG outlived the program ended by SIG$sig during the $phase"
      no_leftovers || fail "SIG$sig during the $phase left $PARTIAL or a job folder: $(ls -A "$SIGNALS_MEDIA/jobs")"
    done
  done

  # SIGKILL: no clean-up can run, yet no ffmpeg outlives the program, and
  # the next start sweeps what it left.
  render_then_signal proxy KILL
  wait_until "ffmpeg $FFMPEG ending with the killed program" gone "$FFMPEG"
  local proxy_left=$PARTIAL
  render_then_signal export KILL
  wait_until "ffmpeg $FFMPEG ending with the killed program" gone "$FFMPEG"
  [ ! -e "$proxy_left" ] || fail "the start after SIGKILL left the partial proxy $proxy_left"
  launch start
  finish_phase
  no_leftovers || fail "the start after SIGKILL left the export's $PARTIAL or its job folder"
  quit
}

case "$JOURNEY" in
  store) journey_store ;;
  media) journey_media ;;
  export) journey_export ;;
  credentials) journey_credentials ;;
  window) journey_window ;;
  signals) journey_signals ;;
  *) fail "unknown journey" ;;
esac
echo "PASS [$CASE]"
