#!/usr/bin/env bash
# Installs what is missing, builds, generates a sample image and runs the
# program on the built-in default simulated board, showing the final screen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target promburn-sim promburn-image
mkdir -p demo
build/default/tools/promburn-image sample --size 512K --out demo/SAMPLE.ROM
build/default/tools/promburn-sim --drive demo --fresh --state demo/state --screen - -- SAMPLE.ROM "$@"
