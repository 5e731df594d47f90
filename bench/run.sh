#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures and ratios.
# Nothing here passes or fails on time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${BUILD_DIR:-build-bench}
case $build_dir in /*) ;; *) build_dir="$here/$build_dir" ;; esac
# The build's output is kept aside and shown whole when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! BUILD_DIR="$build_dir" CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-}" "$here/scripts/setup.sh" >"$log" 2>&1; then
  cat "$log"
  echo "the benchmark build failed"
  exit 1
fi
# Peers the benchmarks run against, where missing: the conversion's and the
# system-call count's.
peers=()
command -v ffmpeg >/dev/null || peers+=(ffmpeg)
command -v strace >/dev/null || peers+=(strace)
# libfuse-dev builds bench/slowfs, the slow file system bench_load_slowfs
# loads through.
dpkg-query -W -f='${Status}' libfuse-dev 2>/dev/null | grep -q "install ok installed" || peers+=(libfuse-dev)
if ((${#peers[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${peers[@]}"
fi
cd "$build_dir"
shopt -s nullglob
for script in "$here"/bench/bench_*.sh; do
  echo "== $(basename "$script")"
  bash "$script" "$PWD"
done
for exe in bench_* gui_bench_*; do
  [ -x "$exe" ] || continue
  echo "== $exe"
  QT_QPA_PLATFORM=offscreen "./$exe"
done
