#!/usr/bin/env bash
# Set up and run: installs what is missing, builds the Release configuration
# and starts the application. Without a display it runs under Xvfb, and says
# so. ZOR_FRONTEND_DIR=<folder> in the environment builds with that page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

settings=(-DCMAKE_BUILD_TYPE=Release)
if [ -n "${ZOR_FRONTEND_DIR:-}" ]; then settings+=("-DZOR_FRONTEND_DIR=$(realpath "$ZOR_FRONTEND_DIR")"); fi
cmake -S . -B build/release -G Ninja "${settings[@]}"
cmake --build build/release -j "$(nproc)" --target zor-desktop
app=build/release/src/shell/main/zor-desktop

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting ZOR- under Xvfb (a virtual display; the window is not visible)." >&2
  exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- "$app"
fi
# One instance per session bus; without a bus every launch would be its own.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$app"; fi
exec "$app"
