#!/usr/bin/env bash
# Fuzzes the wave file reader for SECONDS seconds, starting from the crafted
# test files and files written by sox, ffmpeg and Python. Exits non-zero on
# any finding (crash, sanitizer report, failed check, timeout, memory limit).
# Seeds, the growing corpus and any artifacts live under BUILD_DIR.
#
# usage: tests/fuzz/run_fuzz.sh BUILD_DIR SECONDS
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$build/bin/wave_file_reader_fuzz
seeder=$build/bin/wave_file_reader_seeds
for tool in "$fuzzer" "$seeder"; do
  if [ ! -x "$tool" ]; then
    echo "run_fuzz.sh: $tool is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
done

work=$build/fuzz_runs/wave_file_reader
rm -rf "$work/seeds" "$work/artifacts"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$seeder" "$work/seeds" || exit 1
/usr/bin/python3 "$here/../reader/make_real_files.py" "$work/seeds" --no-refs --seconds 0.01 || exit 1
rm -f "$work/seeds/manifest.txt"

"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" "$work/seeds" >"$work/fuzz.log" 2>&1
status=$?
tail -n 15 "$work/fuzz.log"

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "run_fuzz.sh: finding (exit $status); log $work/fuzz.log, inputs in $work/artifacts" >&2
  exit 1
fi
echo "run_fuzz.sh: no findings in $seconds s"
