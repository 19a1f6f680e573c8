#!/usr/bin/env bash
# Runs the validator over many seeds at strictness 10, every check but
# denormals.speed (a timing check that needs the machine to itself), and
# prints one line per plug-in: the seeds run and the seeds that failed.
# Too long for the test command; run it by hand before a release.
#
#   scripts/validate_sweep.sh build/release/bin/se_validate 50 Module RV_Spoolix
#   WINEDEBUG=-all scripts/validate_sweep.sh "wine build/mingw-release/bin/se_validate.exe" 10 Module
#
# The seeds are 1, 2, ... and, from 50 seeds on, 31337 and 65536 in place of
# the last two. Each failing run's report is kept in $SWEEP_LOGS (default
# build/sweep). Exit status 1 if any seed failed. SWEEP_SKIP names further
# checks to leave out (separated by blanks).
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 VALIDATOR SEEDS PLUGIN..." >&2
  exit 2
fi
read -r -a validator <<<"$1"
count=$2
shift 2
logs=${SWEEP_LOGS:-build/sweep}
mkdir -p "$logs"

skip=" denormals.speed ${SWEEP_SKIP:-} "
checks=()
while read -r name _; do
  [[ "$skip" == *" $name "* ]] || checks+=(--check "$name")
done < <("${validator[@]}" --list)

seeds=$(seq 1 "$count")
if [ "$count" -ge 50 ]; then seeds="$(seq 1 $((count - 2))) 31337 65536"; fi

status=0
for plugin in "$@"; do
  failed=()
  start=$SECONDS
  for seed in $seeds; do
    log="$logs/$plugin-seed$seed.txt"
    if "${validator[@]}" "$plugin" --strictness 10 --seed "$seed" "${checks[@]}" >"$log" 2>&1; then
      rm -f "$log"
    else
      failed+=("$seed")
      status=1
    fi
  done
  echo "$plugin: $count seeds at strictness 10 in $((SECONDS - start)) s; failed: ${failed[*]:-none}"
done
exit $status
