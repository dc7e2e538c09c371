#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang with ASan and UBSan) from
# nothing and runs each from its seed corpus.
#
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [--no-build] [TARGET...]
#
# --time      how long each target runs (default 20 s)
# --jobs      how many targets run at once (default 1)
# --no-build  use build/fuzz as it is
# TARGET      command_line, bios_id, image_info, board_profile, ktx_service
#             (default: all)
#
# The seeds in fuzz/corpus/TARGET are only read; what a run adds goes into
# build/fuzz/corpus/TARGET and is read again by the next run. A finding (a
# crash, a sanitizer report, a failed check, an input that runs past 60 s) is
# written to build/fuzz/findings/TARGET-*, its log is shown, and the script
# ends with status 1. Each target's log is build/fuzz/logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
jobs=1
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(command_line bios_id image_info board_profile ktx_service)

if [ "$build" = 1 ]; then
  rm -rf build/fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)" >/dev/null
fi

out=build/fuzz
mkdir -p "$out/logs" "$out/findings"

dictionary() {
  case "$1" in
    board_profile) echo fuzz/board_profile.dict ;;
    bios_id | image_info | ktx_service) echo fuzz/records.dict ;;
  esac
}

# The service target's inputs differ in cost a hundredfold (a flash cut after
# its first erase, a whole one): its schedule favours the quick ones.
options() {
  case "$1" in
    ktx_service) echo -entropic_scale_per_exec_time=1 ;;
  esac
}

run_target() {
  local t="$1" log="$out/logs/$1.log" dict
  dict="$(dictionary "$t")"
  mkdir -p "$out/corpus/$t"
  local status=0
  # shellcheck disable=SC2046 # the options are words
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" ${dict:+-dict="$dict"} $(options "$t") \
    "$out/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$status" = 0 ]; then
    echo "fuzz: $t: ${runs:-?} runs in ${seconds} s, no finding" >"$out/logs/$t.result"
  else
    echo "fuzz: $t: FINDING after ${runs:-?} runs (status $status), log $log" >"$out/logs/$t.result"
  fi
}

for t in "${targets[@]}"; do
  [ -x "$out/fuzz/fuzz_$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  rm -f "$out/logs/$t.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  cat "$out/logs/$t.result"
  if grep -q FINDING "$out/logs/$t.result"; then
    failed=1
    grep -v '^#[0-9]' "$out/logs/$t.log" | tail -40
  fi
done
exit "$failed"
