#!/usr/bin/env bash
# Installs what is missing, builds, generates a 512 KB sample image and
# flashes it on the built-in default simulated board (an ICH2 board with an
# SST 49LF004A), then shows the final 80x25 screen and the run's report.
# Extra arguments are passed to the program after the file name (e.g. /-B).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target promburn-sim promburn-image
mkdir -p demo
build/default/tools/promburn-image sample --size 512K --out demo/SAMPLE.ROM
set +e
build/default/tools/promburn-sim --drive demo --fresh --state demo/state \
  --console demo/console.bin --screen - --report -- SAMPLE.ROM "$@"
status=$?
set -e
echo "promburn-sim exit status: $status"
exit "$status"
