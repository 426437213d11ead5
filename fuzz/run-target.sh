#!/usr/bin/env bash
# run-target.sh FUZZER SEED_DIR WORK_DIR: fuzzes for FUZZ_SECONDS (default 2)
# from the committed seeds alone. New inputs go to WORK_DIR/new (emptied first,
# never into the seeds); a crashing input is saved as WORK_DIR/crash-* and the
# exit status is non-zero.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
rm -rf "$work/new"
mkdir -p "$work/new"
exec "$fuzzer" -max_total_time="${FUZZ_SECONDS:-2}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/new" "$seeds"
