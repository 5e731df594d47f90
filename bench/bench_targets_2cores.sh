#!/usr/bin/env bash
# The exFAT copies of bench_targets on two cores, smaller so the run stays short.
set -euo pipefail
build_dir=$1
command -v taskset >/dev/null || { echo "left out: no taskset"; exit 0; }
taskset -c 0,1 "$build_dir/bench_targets" "${SMALL_FILES:-5000}" "${BIG_FILES:-100}" "${ORDER_FILES:-500}" "${CAR_SONGS:-2000}"
