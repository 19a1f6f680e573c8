#!/usr/bin/env bash
# RealtimeSanitizer check. Builds both plug-ins and se_rtsan_run with clang 22
# and -fsanitize=realtime (preset rtsan; the framework marks the process and
# event entries non-blocking in that build), drives both plug-ins through
# steady-state processing, and fails on any report outside the wave file
# reader's file calls (scripts/rtsan.supp). It also drives a module that
# allocates in its process calls and fails unless that one is reported, so a
# sanitizer that sees nothing cannot pass. The same three modules then run
# as LV2 bundles (se_lv2_rtsan_run), every run() in a non-blocking section, so
# the bridge and the engine under it are checked too.
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
jobs=${RTSAN_JOBS:-8}

if ! cmake --preset rtsan >build/rtsan-configure.log 2>&1; then
  cat build/rtsan-configure.log; echo "rtsan: configure failed"; exit 1
fi
if ! cmake --build --preset rtsan -j "$jobs" --target se_rtsan_run Module RV_Spoolix \
     breaks_realtime_allocations se_lv2_rtsan_run >build/rtsan-build.log 2>&1; then
  grep -E 'error|Error' build/rtsan-build.log | head -40; echo "rtsan: build failed"; exit 1
fi

# Suppressions match function names, so the stacks must be symbolized.
symbolizer=$(command -v llvm-symbolizer-22 || command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
if [ -z "$symbolizer" ]; then echo "rtsan: no llvm-symbolizer (scripts/setup.sh installs llvm-14)"; exit 1; fi
export RTSAN_OPTIONS="halt_on_error=false:suppressions=$PWD/scripts/rtsan.supp:external_symbolizer_path=$symbolizer"

bin=build/rtsan/bin
# run LOG PLUGIN...: sets status and reports.
run() {
  local log=$1; shift
  "$bin/se_rtsan_run" "$@" >"$log.out" 2>"$log.err"
  status=$?
  reports=$(grep -c 'ERROR: RealtimeSanitizer' "$log.err")
}

run build/rtsan-plugins Module RV_Spoolix
cat build/rtsan-plugins.out
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
  cat build/rtsan-plugins.err
  echo "rtsan: FAILED: $reports reports outside the reader's file calls (exit status $status)"
  exit 1
fi

run build/rtsan-selfcheck build/rtsan/test_plugins/breaks_realtime_allocations.so
if [ "$reports" -eq 0 ]; then
  cat build/rtsan-selfcheck.err
  echo "rtsan: FAILED: nothing reported for a module that allocates in its process calls"
  exit 1
fi
allocating_reports=$reports

# run_lv2 LOG WHICH: sets status and reports.
run_lv2() {
  "$bin/se_lv2_rtsan_run" "$2" >"$1.out" 2>"$1.err"
  status=$?
  reports=$(grep -c 'ERROR: RealtimeSanitizer' "$1.err")
}
for which in filter filter-stereo player player-midi; do
  run_lv2 "build/rtsan-lv2-$which" "$which"
  cat "build/rtsan-lv2-$which.out"
  if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then
    cat "build/rtsan-lv2-$which.err"
    echo "rtsan: FAILED: the $which bundle's run() had $reports reports (exit status $status)"
    exit 1
  fi
done
run_lv2 build/rtsan-lv2-selfcheck allocating
if [ "$status" -ne 0 ] || [ "$reports" -eq 0 ]; then
  cat build/rtsan-lv2-selfcheck.err
  echo "rtsan: FAILED: nothing reported in run() of a bundle whose module allocates"
  exit 1
fi
echo "rtsan: pass (Module and RV_Spoolix clean in steady state, and their bundles' run(); the allocating module was reported $allocating_reports times, its bundle $reports times)"
