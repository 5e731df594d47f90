#!/usr/bin/env bash
# Builds the layer probes, each given as target:builds:headers. A probe
# marked "yes" (a layer's own headers and those below it) must build; one
# marked "no" (a header of a layer above) must fail, and for want of that
# very header, so the failure is the layers' doing.
set -uo pipefail
cmake=$1 build=$2
shift 2
[ $# -gt 0 ] || { echo "no probes given"; exit 1; }
failed=0
for probe in "$@"; do
  IFS=: read -r target builds headers <<<"$probe"
  out=$("$cmake" --build "$build" --target "$target" 2>&1)
  status=$?
  if [ "$builds" = yes ]; then
    [ $status -eq 0 ] || { echo "$target: a right-way include ($headers) did not build:"; echo "$out"; failed=1; }
  elif [ $status -eq 0 ]; then
    echo "$target built: a wrong-way include ($headers) was let through"; failed=1
  elif ! grep -qF "$headers: No such file or directory" <<<"$out"; then
    echo "$target failed for another reason:"; echo "$out"; failed=1
  fi
done
[ $failed -eq 0 ] && echo "wrong-way includes fail to build, right-way ones build ($# probes)"
exit $failed
