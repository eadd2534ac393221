#!/usr/bin/env bash
# Throughput of a full machine: one run alone against as many runs at once as the machine has
# processors, all through culture_sweep --jobs, at 10^5 agents and, where the steps take their
# lists by formula or at a fixed stride, at 10^6. A run's time is the
# `seconds` column of its row. Alone is the median of three runs one after another, together
# the mean of the runs at once; the share kept is the first over the second.
#
#   bench/throughput.sh [-b BINDIR] [-j JOBS]
#
# BINDIR holds the programs and culture_sweep (default build/bench/bin); JOBS defaults to
# the processors this process may use.
set -euo pipefail

bindir="$(cd "$(dirname "$0")/.." && pwd)/build/bench/bin"
jobs="$(nproc)"
while getopts "b:j:" opt; do
  case "$opt" in
    b) bindir="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) echo "usage: $0 [-b BINDIR] [-j JOBS]" >&2; exit 2 ;;
  esac
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The seconds column of a result file, one value a line.
seconds_of() {
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "seconds") c = i; next } { print $c }' "$1"
}
mean_seconds() { seconds_of "$1" | awk '{ s += $1; ++n } END { if (n > 0) printf "%.3f", s / n }'; }
median_seconds() { seconds_of "$1" | sort -g | awk '{ v[++n] = $1 } END { if (n > 0) printf "%.3f", v[int((n + 1) / 2)] }'; }

echo "machine: $(nproc) processors, $jobs runs at once"
printf '%-58s %9s %14s %7s\n' "runs" "alone s" "$jobs at once s" "kept"
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  "$bindir/culture_sweep" run --out "$work/alone.tsv" --jobs 1 --replicas 3 $args >/dev/null 2>&1
  # shellcheck disable=SC2086
  "$bindir/culture_sweep" run --out "$work/all.tsv" --jobs "$jobs" --replicas "$jobs" $args >/dev/null 2>&1
  alone="$(median_seconds "$work/alone.tsv")"
  together="$(mean_seconds "$work/all.tsv")"
  awk -v n="$name" -v a="$alone" -v t="$together" 'BEGIN { printf "%-58s %9.2f %14.2f %6.0f%%\n", n, a, t, 100 * a / t }'
  rm -f "$work/alone.tsv" "$work/all.tsv"
done <<'RUNS'
culture_smallworld 40000000 0 316 2 1 0.01 P 10 10 0|culture_smallworld 40000000 0 316 2 1 0.01 P 10 10 0
culture_smallworld 40000000 0 316 2 1 0.01 P 10 10 0.1|culture_smallworld 40000000 0 316 2 1 0.01 P 10 10 0.1
culture_deltarandom 40000000 0 100000 4 0.3 D 10 10 0.1|culture_deltarandom 40000000 0 100000 4 0.3 D 10 10 0.1
culture_nolattice 40000000 0 100000 10 10 0.1|culture_nolattice 40000000 0 100000 10 10 0.1
culture_smallworld 100000000 0 1000 2 1 0 P 10 10 0|culture_smallworld 100000000 0 1000 2 1 0 P 10 10 0
culture_deltarandom 100000000 0 1000000 4 0.3 D 10 10 0|culture_deltarandom 100000000 0 1000000 4 0.3 D 10 10 0
RUNS
