#!/usr/bin/env bash
# Installs, with apt-get, every Debian 12 package the build, the tests and the
# application need that is not installed yet. Safe to run again.
set -euo pipefail

# gstreamer1.0-libav: the H.264 decoder with which the window's media player
# plays the preview proxies.
packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-json1.81-dev libssl-dev libsqlite3-dev zlib1g-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libx11-dev libsecret-1-dev
  ffmpeg gstreamer1.0-libav xdg-utils xvfb xauth dbus-x11 xdotool x11-utils
  # A real keyring (Secret Service) for the keyring tests, on a bus of their own.
  dbus-daemon gnome-keyring
  # the installed program and its Debian package
  libgdk-pixbuf2.0-bin desktop-file-utils appstream file dpkg-dev dbus-bin gstreamer1.0-tools lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
