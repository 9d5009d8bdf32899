#!/usr/bin/env bash
# Set up and run: installs what is missing, builds the Release configuration
# and starts the application. Without a display it runs under Xvfb, and says
# so. ZOR_FRONTEND_DIR=<folder> in the environment builds with that page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-release.sh zor-desktop
app=build/release/bin/zor-desktop

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting ZOR- under Xvfb (a virtual display; the window is not visible)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- "$app"
fi
# One instance per session bus; without a bus every launch would be its own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$app"; fi
exec "$app"
