#!/usr/bin/env bash
# The installed program: installed_test.sh PACKAGE.deb
# Checks the package with lintian (no error or warning may stand), installs
# it with apt-get (as root, else through sudo), then checks, as a user of the
# desktop would meet it:
#   - the files sit in the installed layout, owned by root, none writable by
#     others, and none names a folder of the source or build tree;
#   - the desktop database knows the program as the zor-beta: handler;
#   - /usr/bin/zor-desktop, started from an empty folder under Xvfb in a
#     D-Bus session of its own with a private home, shows its page, and its
#     web process is given the media plug-in folder /usr/lib/<multiarch>/zor-desktop,
#     where GStreamer finds the asset source element;
#   - a zor-beta: link opened with xdg-open, as a browser hands it to the
#     desktop, reaches the running instance over the session bus;
# and removes the package again, also on failure, after which the desktop
# database no longer knows the scheme. Refuses to run when the package is
# installed already, so that nobody's installation is replaced or removed.
set -uo pipefail

PACKAGE=zor-desktop
PROGRAM=/usr/bin/zor-desktop
PLUGIN_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/zor-desktop
APP_ID=com.quon.zor.beta
SCHEME=x-scheme-handler/zor-beta
TITLE="ZOR- · 0.6.40"
# The background of the default page (frontend/index.html); WebKit's empty
# view is white and GTK's window background #f6f5f4.
PAGE_COLOUR=f4f5f7
LINK="zor-beta://auth/callback?code=installed-$$&sb_flow_id=desktop"
STARTUP_TIMEOUT=90
STEP_TIMEOUT=30

fail() {
  echo "FAIL [installed]: $*"
  exit 1
}

if [ -z "${ZOR_INSTALLED_INNER:-}" ]; then
  [ $# -eq 1 ] && [ -f "$1" ] || fail "usage: installed_test.sh PACKAGE.deb"
  deb=$(realpath "$1")
  source_dir=$(realpath "$(dirname "$0")/../..")
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

  if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "ok installed"; then
    fail "$PACKAGE is installed already; remove it first (apt-get purge $PACKAGE)"
  fi
  [ -e "$PROGRAM" ] && fail "$PROGRAM exists although $PACKAGE is not installed"

  remove() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -q "$PACKAGE" >/dev/null 2>&1
  }
  trap remove EXIT

  # Modes and owners as the package holds them, whatever the builder's umask.
  bad_entries=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"')
  [ -z "$bad_entries" ] || fail "entries not owned by root or writable by others:"$'\n'"$bad_entries"

  # What the program starts by name or needs to play its proxies, which the
  # library dependencies cannot show.
  depends=$(dpkg-deb -f "$deb" Depends)
  for needed in ffmpeg xdg-utils gstreamer1.0-libav; do
    grep -qE "(^|, )$needed(,| |\$)" <<<"$depends" || fail "the package does not depend on $needed: $depends"
  done

  # Debian's own checks of a package: its copyright file, changelog and
  # manual page, its control file, its maintainer scripts.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"${TMPDIR:-/tmp}/zor-installed-lintian.log" 2>&1 ||
    { cat "${TMPDIR:-/tmp}/zor-installed-lintian.log"; fail "lintian finds errors or warnings in the package"; }

  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "$deb" >"${TMPDIR:-/tmp}/zor-installed-apt.log" 2>&1 ||
    { cat "${TMPDIR:-/tmp}/zor-installed-apt.log"; fail "apt-get install failed"; }

  for file in "$PROGRAM" "$PLUGIN_DIR/libgstzorasset.so" /usr/share/zor-desktop/frontend/index.html \
              "/usr/share/applications/$APP_ID.desktop" "/usr/share/metainfo/$APP_ID.metainfo.xml" \
              "/usr/share/icons/hicolor/16x16/apps/$APP_ID.png" "/usr/share/icons/hicolor/512x512/apps/$APP_ID.png"; do
    [ -f "$file" ] || fail "the package installs no $file"
  done
  # Nothing installed may lead back into the tree the package was built in.
  while IFS= read -r file; do
    if [ -f "$file" ] && grep -qF -- "$source_dir" "$file"; then fail "$file names $source_dir"; fi
  done < <(dpkg -L "$PACKAGE")
  [ "$(XDG_CONFIG_HOME=/nonexistent XDG_DATA_HOME=/nonexistent xdg-mime query default "$SCHEME")" = "$APP_ID.desktop" ] ||
    fail "the desktop database does not name $APP_ID.desktop for $SCHEME"

  ZOR_INSTALLED_INNER=1 NO_AT_BRIDGE=1 "$(dirname "$0")/../e2e/with_xvfb.sh" dbus-run-session -- bash "$0" "$@"
  rc=$?

  remove
  trap - EXIT
  [ ! -e "$PROGRAM" ] || fail "$PROGRAM is still there after removing the package"
  [ -z "$(XDG_CONFIG_HOME=/nonexistent XDG_DATA_HOME=/nonexistent xdg-mime query default "$SCHEME")" ] ||
    fail "the desktop database still knows $SCHEME after removing the package"
  [ $rc -eq 0 ] && echo "PASS [installed]"
  exit $rc
fi

# Inside Xvfb and the D-Bus session.
WORK=$(mktemp -d)
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
mkdir -p "$HOME" "$WORK/empty"
# Nothing from the caller may point the program or GStreamer anywhere, and
# xdg-open takes the desktop-independent road through the desktop database.
unset GST_PLUGIN_PATH GST_REGISTRY WEBKIT_GST_ALLOWED_URI_PROTOCOLS ZOR_ASSET_MEDIA_SOCKET
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [installed]: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do
    [ -f "$f" ] && { echo "--- $f"; grep -v "dbus-daemon" "$f" | tail -40; }
  done
  exit 1
}

# until_true TIMEOUT WHAT COMMAND...: runs COMMAND until it succeeds; fails
# after TIMEOUT seconds, or at once when the program has ended.
APP=""
until_true() {
  local timeout=$1 what=$2
  local end=$((SECONDS + timeout))
  shift 2
  until "$@"; do
    [ $SECONDS -ge $end ] && fail "waited ${timeout}s in vain for $what"
    [ -z "$APP" ] || kill -0 "$APP" 2>/dev/null || fail "the program ended before $what"
    sleep 0.1
  done
}

visible_window() { WINDOW=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1); [ -n "$WINDOW" ]; }

# The colour of one pixel well inside the window, read off the X server.
page_shown() {
  local X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
  [ "$(ffmpeg -loglevel error -f x11grab -video_size 1x1 -i "$DISPLAY+$((X + 20)),$((Y + 20))" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 - 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "$PAGE_COLOUR" ]
}

web_process() { WEB=$(pgrep -P "$APP" -f WebKitWebProcess | head -1); [ -n "$WEB" ]; }

# Whether a message to the running instance's bus connection carries the link.
link_delivered() {
  awk -v owner="$OWNER" -v name="$APP_ID" -v link="$LINK" '
    /^(method call|method return|signal|error) / {
      to = index($0, "destination=" owner " ") || index($0, "destination=" name " ")
      next
    }
    to && index($0, link) { found = 1 }
    END { exit !found }' "$WORK/monitor.out"
}

dbus-monitor --session >"$WORK/monitor.out" 2>"$WORK/monitor.err" &
PIDS+=($!)
until_true $STEP_TIMEOUT "the bus monitor" grep -qF "member=NameLost" "$WORK/monitor.out"

(cd "$WORK/empty" && exec "$PROGRAM") >"$WORK/app.out" 2>"$WORK/app.err" &
APP=$!
PIDS+=("$APP")

until_true $STARTUP_TIMEOUT "a visible window \"$TITLE\"" visible_window
until_true $STARTUP_TIMEOUT "the page in the window" page_shown

# The web process is handed the installed plug-in folder, and GStreamer,
# given that folder alone, finds the asset source element in it.
until_true $STEP_TIMEOUT "the web process" web_process
plugin_path=$(tr '\0' '\n' <"/proc/$WEB/environ" | sed -n 's/^GST_PLUGIN_PATH=//p')
[ "$plugin_path" = "$PLUGIN_DIR" ] || fail "the web process's plug-in path is \"$plugin_path\", not $PLUGIN_DIR"
env -i GST_PLUGIN_PATH="$plugin_path" GST_PLUGIN_SYSTEM_PATH="$WORK/empty" GST_REGISTRY="$WORK/registry.bin" \
  gst-inspect-1.0 zorassetsrc >"$WORK/inspect.out" 2>&1 || fail "GStreamer does not find zorassetsrc in $plugin_path"
grep -qE "Filename +$PLUGIN_DIR/libgstzorasset.so" "$WORK/inspect.out" || fail "zorassetsrc does not come from $PLUGIN_DIR"
grep -qE "Supported URI protocols:" "$WORK/inspect.out" && grep -qE "^ +asset$" "$WORK/inspect.out" ||
  fail "zorassetsrc does not handle asset: URLs"

# The running instance owns the application's name on the session bus.
OWNER=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetNameOwner "string:$APP_ID" 2>/dev/null | tr -d ' ')
[ -n "$OWNER" ] || fail "nobody owns $APP_ID on the session bus"
owner_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
              org.freedesktop.DBus.GetConnectionUnixProcessID "string:$OWNER" 2>/dev/null | awk '{print $2}')
[ "$owner_pid" = "$APP" ] || fail "$APP_ID belongs to process $owner_pid, not to the program ($APP)"

# A browser's click: the desktop starts the scheme's handler with the link,
# and that launch hands the link over to the running instance.
(cd "$WORK/empty" && timeout $STEP_TIMEOUT xdg-open "$LINK") >"$WORK/xdg-open.out" 2>"$WORK/xdg-open.err" ||
  fail "xdg-open exited with $?"
until_true $STEP_TIMEOUT "the link at the running instance ($OWNER)" link_delivered
kill -0 "$APP" 2>/dev/null || fail "the program ended after the link"
[ "$(xdotool search --onlyvisible --name "^$TITLE\$" | wc -l)" = 1 ] || fail "more than one window"

kill -TERM "$APP"
exit 0
