#!/usr/bin/env bash
# Sets up, builds and starts the program; arguments are passed through.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir="$here/$build_dir" ;; esac
BUILD_DIR="$build_dir" "$here/scripts/setup.sh" >&2
exec "$build_dir/trackferry" "$@"
