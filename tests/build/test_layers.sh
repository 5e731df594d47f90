#!/usr/bin/env bash
# Builds the three probe targets: a core file including a window header and a
# platform file including a core header must fail; a core file including
# core and platform headers must build, so the failures are the layers' doing.
set -uo pipefail
cmake=$1 build=$2
"$cmake" --build "$build" --target layer_right_way >/dev/null 2>&1 || { echo "a right-way include did not build"; exit 1; }
for target in layer_wrong_way_core layer_wrong_way_platform; do
  if out=$("$cmake" --build "$build" --target "$target" 2>&1); then
    echo "$target built: a wrong-way include was let through"; exit 1
  fi
  grep -q 'No such file or directory' <<<"$out" || { echo "$target failed for another reason:"; echo "$out"; exit 1; }
done
echo "wrong-way includes fail to build"
