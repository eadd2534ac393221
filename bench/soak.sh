#!/usr/bin/env bash
# Soak test, outside CI: each program runs a long seeded run twice at a small size, and both
# runs must end with status 0 and the same result line.
#
#   bench/soak.sh [-n STEPS] [-s SEED] [-b BINDIR]
#
# STEPS is simT (default 1000000000), SEED the --seed value (default 12345), BINDIR the
# directory of the programs (default build/bench/bin; build it with
# `cmake --workflow --preset bench`). The elapsed time of each run is printed: a run far
# shorter than its step count would mean the absorbing-state check ended it early.
set -euo pipefail

steps=1000000000
seed=12345
bindir="$(cd "$(dirname "$0")/.." && pwd)/build/bench/bin"
while getopts "n:s:b:" opt; do
  case "$opt" in
    n) steps="$OPTARG" ;;
    s) seed="$OPTARG" ;;
    b) bindir="$OPTARG" ;;
    *) echo "usage: $0 [-n STEPS] [-s SEED] [-b BINDIR]" >&2; exit 2 ;;
  esac
done

# Small populations that take longer than 10^9 steps to freeze (two traits, no field: the
# groups coarsen slowly), so the runs really last the whole step count: 100000 agents mixing
# freely, a ring of 3000 sites, 3000 nodes with two reciprocal links each.
runs=(
  "culture_nolattice 100000 3 2 0"
  "culture_smallworld 3000 1 1 0 P 3 2 0"
  "culture_deltarandom 3000 2 0 D 3 2 0"
)

# Runs one program once; prints the elapsed seconds and the last line of its output.
run_once() {
  local program="$1"; shift
  local out start end status
  start=$(date +%s.%N)
  set +e
  out=$("$bindir/$program" --seed "$seed" "$steps" 0 "$@")
  status=$?
  set -e
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $program ended with status $status" >&2
    return 1
  fi
  printf '%s\t%s\n' "$(echo "$end - $start" | bc)" "$(printf '%s\n' "$out" | tail -n 1)"
}

failed=0
for line in "${runs[@]}"; do
  read -r -a words <<< "$line"
  program="${words[0]}"
  args=("${words[@]:1}")
  first=$(run_once "$program" "${args[@]}") || { failed=1; continue; }
  second=$(run_once "$program" "${args[@]}") || { failed=1; continue; }
  result1="${first#*$'\t'}"
  result2="${second#*$'\t'}"
  echo "$program --seed $seed $steps 0 ${args[*]}"
  echo "  first run:  ${first%%$'\t'*} s, result: $result1"
  echo "  second run: ${second%%$'\t'*} s, result: $result2"
  if [ -z "$result1" ] || [ "$result1" != "$result2" ]; then
    echo "FAIL: $program: the two runs differ" >&2
    failed=1
  fi
done
exit "$failed"
