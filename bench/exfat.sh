#!/usr/bin/env bash
# Every exFAT copy of bench_targets at its full size, on every core and then
# on two (taskset -c 0,1): 20,000 x 50 KB into one folder against cp + sync,
# 200 x 5 MiB, the re-order's share, and a car fill of 5,000 MP3s into
# folders of 255 against cp -r of the same folders + sync. Needs root, loop
# devices and FUSE. Usage: bench/exfat.sh [build-dir]   (default build)
# SMALL_FILES, BIG_FILES, ORDER_FILES, CAR_SONGS and BENCH_ROUNDS change the sizes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${1:-$here/build}
args=("${SMALL_FILES:-20000}" "${BIG_FILES:-200}" "${ORDER_FILES:-1000}" "${CAR_SONGS:-5000}")
echo "== every core ($(nproc))"
"$build_dir/bench_targets" "${args[@]}"
if command -v taskset >/dev/null; then
  echo "== two cores (taskset -c 0,1)"
  taskset -c 0,1 "$build_dir/bench_targets" "${args[@]}"
else
  echo "== two cores left out: no taskset"
fi
