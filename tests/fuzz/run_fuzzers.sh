#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for the given number of seconds (default 600), growing the corpus in place.
# Crashing inputs are written to tests/fuzz/findings/.
set -euo pipefail
seconds=${1:-600}
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DTF_BUILD_GUI=OFF -DTF_BUILD_BENCH=OFF \
  -DTF_FUZZ=ON -DTF_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_split fuzz_ini fuzz_playlist fuzz_xml
mkdir -p "$here/tests/fuzz/findings"
for name in split ini playlist xml; do
  echo "== fuzz_$name for ${seconds}s"
  "$build/fuzz_$name" "$here/tests/fuzz/corpus/$name" -max_total_time="$seconds" -max_len=65536 \
    -artifact_prefix="$here/tests/fuzz/findings/$name-" -print_final_stats=1 2>&1 | tail -n 15
done
