#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds the Release
# configuration and has CPack make build/release/package/<name>_<version>_<arch>.deb
# (zor-desktop_0.6.40_amd64.deb). Install it with
#   sudo apt-get install ./build/release/package/zor-desktop_0.6.40_amd64.deb
# ZOR_FRONTEND_DIR=<folder> in the environment packages that page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-release.sh
rm -rf build/release/package
cpack --config build/release/CPackConfig.cmake -B build/release/package
ls build/release/package/*.deb
