#!/usr/bin/env bash
# Every speed figure in one table: the step benchmarks (time per step; the draw-only time of
# the same count of numbers, drawn one at a time with their divisions, and the ratio of the
# two; the same count through the programs' block stream; at Traits 10 and 10000; at 10^4,
# 10^5 and 10^6 agents with the ratios; in the lattice's active regime), the build
# benchmarks, whole runs at a million agents with their wall time and peak memory, the cost
# of the trace over a whole run, the time and size of a checkpoint at a million agents, and
# the throughput of a full machine (bench/throughput.sh).
#
#   bench/report.sh [-b BINDIR]
#
# BINDIR holds the programs and the benchmarks (default build/bench/bin; build them with
# `cmake --workflow --preset bench`). Needs /usr/bin/time (Debian package time).
set -euo pipefail

bindir="$(cd "$(dirname "$0")/.." && pwd)/build/bench/bin"
while getopts "b:" opt; do
  case "$opt" in
    b) bindir="$OPTARG" ;;
    *) echo "usage: $0 [-b BINDIR]" >&2; exit 2 ;;
  esac
done

echo "machine: $(uname -m), $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo
printf '%-34s %10s %14s %14s %7s %11s\n' "step benchmark (Traits)" "ns/step" "draw-only ns" "block-draw ns" "ratio" "draws/step"
for program in nolattice smallworld deltarandom; do
  "$bindir/${program}_bench" --benchmark_filter='^(Smallworld|Deltarandom|Nolattice)Step/[0-9]' --benchmark_format=csv 2>/dev/null |
    awk -F, -v p="$program" 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
    {
      split($1, part, "/"); gsub(/"/, "", part[2]);
      printf "%-34s %10.1f %14.1f %14.1f %7.2f %11.2f\n", p " (" part[2] ")", $col["real_time"],
        $col["draw_only_ns"], $col["block_draw_ns"], $col["ratio"], $col["draws_per_step"];
      t[part[2]] = $col["real_time"]
    } END { if (t["10"] > 0) printf "%-34s %10.2f\n", p " Traits 10000 / Traits 10", t["10000"] / t["10"] }'
done
echo
printf '%-34s %10s %10s %10s %9s %9s\n' "step by size (agents)" "10^4 ns" "10^5 ns" "10^6 ns" "10^5/10^4" "10^6/10^4"
for program in nolattice smallworld deltarandom; do
  "$bindir/${program}_bench" --benchmark_filter=AtSize --benchmark_format=csv 2>/dev/null |
    awk -F, -v p="$program" 'NR > 1 { t[n++] = $3 }
    END { if (n == 3) printf "%-34s %10.1f %10.1f %10.1f %9.2f %9.2f\n", p, t[0], t[1], t[2], t[1] / t[0], t[2] / t[0] }'
done
echo
# The same at the same age of the dynamics: runs of 100 steps per agent from fresh cultures,
# B 0 (Features 10, Traits 10), the latency of a load that waits on the one before, and the time
# per load of independent ones.
printf '%-34s %10s %10s %10s %9s %9s\n' "step at equal age (agents)" "10^4 ns" "10^5 ns" "10^6 ns" "10^5/10^4" "10^6/10^4"
age_row() {
  awk -F, -v p="$1" 'NR > 1 { t[n++] = $3 }
    END { if (n == 3) printf "%-34s %10.1f %10.1f %10.1f %9.2f %9.2f\n", p, t[0], t[1], t[2], t[1] / t[0], t[2] / t[0] }'
}
"$bindir/nolattice_bench" --benchmark_filter=AtAge --benchmark_format=csv 2>/dev/null | age_row nolattice
for p in p0_ p0.01_; do
  "$bindir/smallworld_bench" --benchmark_filter="AtAge/$p" --benchmark_format=csv 2>/dev/null | age_row "smallworld ${p%_}"
done
"$bindir/deltarandom_bench" --benchmark_filter=AtAge --benchmark_format=csv 2>/dev/null | age_row "deltarandom k 4"
"$bindir/smallworld_bench" --benchmark_filter=MemoryLatency --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { name = $1; gsub(/"|MemoryLatency\/|\/min_time:[0-9.]*/, "", name);
    printf "%-34s %10.1f\n", "load latency, " name " MiB block (ns)", $col["ns_per_load"] * 1e9 }'
# Independent chases in 256 MiB: the time per load when that many misses can be under way.
"$bindir/smallworld_bench" --benchmark_filter=MemoryParallelism --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { name = $1; gsub(/"|MemoryParallelism\/|\/min_time:[0-9.]*/, "", name);
    printf "%-34s %10.1f\n", "per load, " name " chases at once (ns)", $col["ns_per_load"] * 1e9 }'
"$bindir/smallworld_bench" --benchmark_filter=ActiveStep --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 { printf "%-34s %10.1f\n", "smallworld active (B 0), 10^4", $3 }'
echo
# The model variants on the lattice of 10^4 sites: each one's step against the plain model's at
# the same B, and the local field's step (B = 1) against the sites' neighbours.
printf '%-34s %10s %10s\n' "model variant (B)" "ns/step" "/ plain"
"$bindir/smallworld_bench" --benchmark_filter='^VariantStep/' --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  {
    split($1, part, "/"); label = $col["label"]; gsub(/"/, "", label);
    if (part[2] == 0) plain[part[3]] = $col["real_time"];
    printf "%-34s %10.1f %10.2f\n", label, $col["real_time"], $col["real_time"] / plain[part[3]]
  }'
"$bindir/smallworld_bench" --benchmark_filter='^LocalFieldStep/' --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { printf "%-34s %10.1f\n", "--field local, B 1, degree " $col["degree"], $col["real_time"] }'
echo
printf '%-34s %12s\n' "build benchmark" "ms"
for program in smallworld deltarandom; do
  "$bindir/${program}_bench" --benchmark_filter=Build --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 { name = $1; gsub(/"|\/min_time:[0-9.]*/, "", name); printf "%-34s %12.1f\n", name, $3 }'
done
echo
printf '%-62s %8s %10s\n' "whole run" "seconds" "peak MiB"
for run in "culture_smallworld 1000000 0 1000 2 1 0.01 P 10 10 0.1" \
           "culture_deltarandom 1000000 0 1000000 4 0.3 D 10 10 0.1" \
           "culture_nolattice 1000000 0 1000000 10 10 0.1"; do
  read -r -a words <<< "$run"
  figures=$( { /usr/bin/time -f "%e %M" "$bindir/${words[0]}" --seed 1 "${words[@]:1}" >/dev/null; } 2>&1 | tail -n 1)
  read -r seconds kib <<< "$figures"
  printf '%-62s %8s %10.0f\n' "$run" "$seconds" "$(echo "$kib / 1024" | bc -l)"
done
echo
printf '%-34s %10s %10s %12s\n' "trace over a whole run" "plain s" "traced s" "overhead %"
"$bindir/trace_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { printf "%-34s %10.3f %10.3f %12.1f\n", "culture_smallworld, 10^4 sites", $col["plain_s"], $col["traced_s"], $col["overhead_pct"] }'
echo
printf '%-34s %10s\n' "trace row, 10^4 agents" "us"
"$bindir/smallworld_bench" --benchmark_filter=TraceRow --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { label = $col["label"]; gsub(/"/, "", label); printf "%-34s %10.1f\n", label, $col["real_time"] }'
echo
printf '%-34s %10s %10s\n' "checkpoint write" "ms" "MB"
"$bindir/smallworld_bench" --benchmark_filter=CheckpointWrite --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i } next }
  { printf "%-34s %10.1f %10.1f\n", "culture_smallworld, 10^6 agents", $col["real_time"], $col["bytes"] / 1e6 }'
echo
"$(dirname "$0")/throughput.sh" -b "$bindir"
