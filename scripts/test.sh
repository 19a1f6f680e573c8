#!/usr/bin/env bash
# Runs every test: a formatting check, the native suite (AddressSanitizer +
# UBSan, then the release build that ships), the 32-bit Windows suite under Wine, a fixed-time fuzz run of the
# wave file reader, RealtimeSanitizer on both plug-ins, the LV2 bridge's tests
# under ThreadSanitizer (its worker and state save on threads of their own),
# the release check, and last the timing of the shipped DLLs under Wine.
# Sets the machine up first. Exits non-zero if anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
export WINEDEBUG=-all

bash scripts/setup.sh || exit 1

mkdir -p build
failed_steps=()
total_passed=0
total_failed=0

# ctest's summary line: "100% tests passed, 0 tests failed out of 54"
count_ctest() {
  local log=$1 line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then return; fi
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  total_passed=$((total_passed + total - failed))
  total_failed=$((total_failed + failed))
}

run_suite() {
  local preset=$1 label=$2 log="$root/build/$1-test.log"
  mkdir -p build
  echo "== $label: configure and build ($preset)"
  if ! cmake --preset "$preset" >"build/$preset-configure.log" 2>&1; then
    cat "build/$preset-configure.log"; failed_steps+=("$label build"); return
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"build/$preset-build.log" 2>&1; then
    grep -E 'error|Error' "build/$preset-build.log" | head -40; failed_steps+=("$label build"); return
  fi
  echo "== $label: tests"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" | grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
  count_ctest "$log"
  grep -q '100% tests passed' "$log" || failed_steps+=("$label tests")
}

echo "== format: clang-format on every C++ source"
if git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror 2>build/format.log; then
  total_passed=$((total_passed + 1))
else
  head -20 build/format.log; total_failed=$((total_failed + 1)); failed_steps+=("format")
fi

run_suite debug "native (Linux x86-64, ASan+UBSan)"
run_suite release "native release build, as it ships (link-time optimised)"
run_suite mingw "32-bit Windows under Wine"
run_suite mingw-release "32-bit Windows release DLLs under Wine"

echo "== fuzz: wave file reader"
if cmake --preset fuzz >build/fuzz-configure.log 2>&1 &&
   cmake --build --preset fuzz -j "$jobs" >build/fuzz-build.log 2>&1; then
  if bash tests/fuzz/run_fuzz.sh build/fuzz 60; then
    total_passed=$((total_passed + 1))
  else
    total_failed=$((total_failed + 1)); failed_steps+=("fuzz")
  fi
else
  tail -n 20 build/fuzz-build.log build/fuzz-configure.log; failed_steps+=("fuzz build")
fi

echo "== realtime: RealtimeSanitizer on both plug-ins"
if RTSAN_JOBS=$jobs bash scripts/rtsan.sh; then
  total_passed=$((total_passed + 1))
else
  total_failed=$((total_failed + 1)); failed_steps+=("rtsan")
fi

run_suite tsan "LV2 bridge under ThreadSanitizer"

echo "== release: dist/ from scripts/release.sh, unpacked and checked"
if JOBS=$jobs bash scripts/release.sh >build/release-script.log 2>&1 &&
   bash tests/release/check_release.sh dist; then
  total_passed=$((total_passed + 1))
else
  tail -20 build/release-script.log; total_failed=$((total_failed + 1)); failed_steps+=("release")
fi

# Measurements, not tests: they print the shipped DLLs' time per sample
# against reference loops, run alone so the figures are not the noise of a
# parallel test run. Only a failure to run one fails its step.
echo "== timing: RV_Spoolix.dll (mingw-release) under Wine against the reference loop"
if [ -x build/mingw-release/bin/player_timing.exe ] &&
   (cd build/mingw-release/bin && wine player_timing.exe); then
  total_passed=$((total_passed + 1))
else
  total_failed=$((total_failed + 1)); failed_steps+=("timing")
fi
echo "== timing: Module.dll (mingw-release) under Wine, the stability limit against the unlimited kernel"
if [ -x build/mingw-release/bin/filter_timing.exe ] &&
   (cd build/mingw-release/bin && wine filter_timing.exe); then
  total_passed=$((total_passed + 1))
else
  total_failed=$((total_failed + 1)); failed_steps+=("filter timing")
fi

echo
echo "total: $total_passed passed, $total_failed failed"
if [ ${#failed_steps[@]} -gt 0 ]; then
  echo "FAILED: ${failed_steps[*]}"
  exit 1
fi
