#!/usr/bin/env bash
# build-release.sh [TARGET...]: installs what is missing, configures the
# Release build in build/release and builds the TARGETs (all without any).
# ZOR_FRONTEND_DIR=<folder> in the environment builds with that page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

settings=(-DCMAKE_BUILD_TYPE=Release)
if [ -n "${ZOR_FRONTEND_DIR:-}" ]; then settings+=("-DZOR_FRONTEND_DIR=$(realpath "$ZOR_FRONTEND_DIR")"); fi
cmake -S . -B build/release -G Ninja "${settings[@]}"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build/release -j "$(nproc)" "${targets[@]}"
