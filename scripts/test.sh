#!/usr/bin/env bash
# Installs what is missing, builds every target from nothing and runs every test.
#   scripts/test.sh [PRESET]   the preset: default, or asan (ASan and UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
rm -rf "build/$preset"
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
