#!/usr/bin/env bash
# Draws icons/icon.png, the one image every installed icon size is scaled
# from: a white "Z" on a rounded indigo square, 512 x 512 with transparent
# corners. Needs rsvg-convert (Debian package librsvg2-bin); run it only to
# change the icon, and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v rsvg-convert >/dev/null || { echo "draw-icon.sh: needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
rsvg-convert --width 512 --height 512 --format png --output icons/icon.png /dev/stdin <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="face" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#4f63f0"/>
      <stop offset="1" stop-color="#2a3290"/>
    </linearGradient>
  </defs>
  <rect x="32" y="32" width="448" height="448" rx="96" fill="url(#face)"/>
  <path d="M148 140 H364 V192 L222 320 H364 V372 H148 V320 L290 192 H148 Z" fill="#ffffff"/>
</svg>
SVG
echo "wrote icons/icon.png"
