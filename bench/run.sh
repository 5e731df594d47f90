#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own figures and ratios.
# Nothing here passes or fails on time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# strace counts the copy's system calls per file (bench_copy).
if ! dpkg-query -W -f='${Status}' strace 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq strace
fi
BUILD_DIR=${BUILD_DIR:-build-bench} CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-}" "$here/scripts/setup.sh" >/dev/null
cd "$here/${BUILD_DIR:-build-bench}"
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
