#!/usr/bin/env bash
# Set up and test: installs what is missing, builds the sanitizer (Debug +
# ASan + UBSan) and Release configurations, runs every test under the
# sanitizers, then builds the Debian package and tests the installed program
# (installing and removing the package: as root, else through sudo). Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=ON -DZOR_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

bash scripts/package.sh
bash tests/package/installed_test.sh build/release/package/*.deb
