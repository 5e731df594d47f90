#!/usr/bin/env bash
# Configures the core alone (-DTF_BUILD_GUI=OFF, benchmarks on) in a scratch
# folder: no window target (gui_*, tfgui, the program) may be left in it,
# since nothing there brings Qt; trackferry-cli is built there alone. Configuring only keeps the check cheap.
set -euo pipefail
cmake=$1 source=$2 generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$cmake" -S "$source" -B "$scratch/build" -G "$generator" -DTF_BUILD_GUI=OFF -DTF_BUILD_TESTS=OFF \
  -DTF_BUILD_BENCH=ON --graphviz="$scratch/targets.dot" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; echo "configure failed"; exit 1; }
targets=$(grep -oE 'label = "[^"]+"' "$scratch/targets.dot" | cut -d'"' -f2)
grep -qx tfcore <<<"$targets" || { echo "no target list:" $targets; exit 1; }
grep -qx trackferry-cli <<<"$targets" || { echo "no trackferry-cli in a build without windows:" $targets; exit 1; }
windows=$(grep -E '^(gui_.*|tfgui|trackferry)$' <<<"$targets" || true)
if [ -n "$windows" ]; then
  echo "window targets in a build without windows:" $windows
  exit 1
fi
echo "core-only configuration holds no window target"
