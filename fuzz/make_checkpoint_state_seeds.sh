#!/usr/bin/env bash
# Writes the seeds of fuzz_checkpoint_state into fuzz/seeds/checkpoint_state: the last checkpoint
# of small runs of culture_nolattice, taken every 5 ms. Each run is there for a kind of state
# (numbers of features, store widths, field or partners only, a frozen transient, flags left
# set). Run it again after the checkpoint format changes.
#   fuzz/make_checkpoint_state_seeds.sh BIN_DIR    (the directory of culture_nolattice)
set -euo pipefail
bin=${1:?usage: $0 BIN_DIR}
out=$(cd "$(dirname "$0")" && pwd)/seeds/checkpoint_state
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

seed() {  # name, then the run's arguments: simT tranT size Features Traits B
  local name=$1
  shift
  "$bin/culture_nolattice" --seed 3 --checkpoint "$scratch/$name" --checkpoint-every 0.005 "$@" >"$scratch/out"
  [ -s "$scratch/$name" ] || { echo "$name: the run ended before its first checkpoint" >&2; exit 1; }
  mv "$scratch/$name" "$out/$name"
  echo "$name: $*"
}

seed small 3000000 1000000 10 2 3 0.2
seed measured 20000000 100 50 3 4 0.3
seed transient_wide 0 20000000 40 70 2 0.1          # more than 64 features, no measured step
seed no_features 20000000 0 20 0 3 0.5
seed one_agent 20000000 0 1 3 5 0.5
seed two_byte_ranks 20000000 0 300 2 100000 0.2     # ranks of two bytes
seed field_only 20000000 0 25 4 3 1
seed partners_only 20000000 0 25 4 3 0              # flags never served
seed flags_pending 20000000 0 1000 10 100 0.001     # flags left set between field steps
seed frozen_transient 20000000 30000000 30 3 1 0.5  # frozen in the transient, labelled groups
