#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
# BUILD_DIR (default build) is taken relative to the checkout.

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev libsimpleini-dev
          libgtest-dev appstream
          libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libtag1-dev libebur128-dev libxxhash-dev
          exfat-fuse exfatprogs dosfstools
          strace  # slows a run under test where it must still be running when looked at
          python3-mutagen)  # a tag reader we did not write, to check the converted files' tags
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$(nproc)"
