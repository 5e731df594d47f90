#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each
# for the given number of seconds (default 600), two at a time; names after
# the seconds (split, record, aac…) run only those. New inputs grow a
# working corpus in the build folder, seeded from the committed one;
# crashing inputs land in tests/fuzz/findings/ (add each to its corpus folder
# once fixed).
set -euo pipefail
seconds=${1:-600}
shift || true
all=(split xml ini playlist record recordlayout profile audioheaders aac lame cover)
names=("${@:-${all[@]}}")
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$here/build-fuzz"
# libFuzzer comes with Debian's clang (its runtime package); the build's own
# packages come from setup.sh.
if ! command -v clang++ >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DTF_BUILD_GUI=OFF -DTF_BUILD_BENCH=OFF \
  -DTF_FUZZ=ON -DTF_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${names[@]/#/fuzz_}"
mkdir -p "$here/tests/fuzz/findings"
run() {
  local name=$1
  mkdir -p "$build/corpus-$name"
  "$build/fuzz_$name" "$build/corpus-$name" "$here/tests/fuzz/corpus/$name" -max_total_time="$seconds" \
    -max_len=65536 -timeout=10 -artifact_prefix="$here/tests/fuzz/findings/$name-" -print_final_stats=1 \
    >"$build/fuzz_$name.log" 2>&1 || true
  echo "== fuzz_$name"; grep -aE 'stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY' "$build/fuzz_$name.log" || true
}
for ((i = 0; i < ${#names[@]}; i += 2)); do
  run "${names[i]}" &
  if ((i + 1 < ${#names[@]})); then run "${names[i + 1]}" & fi
  wait
done
ls -la "$here/tests/fuzz/findings"
