#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/trackferry share/applications/trackferry.desktop \
         share/metainfo/io.github.trackferry.Trackferry.metainfo.xml share/man/man1/trackferry.1 \
         share/icons/hicolor/scalable/apps/trackferry.svg share/icons/hicolor/48x48/apps/trackferry.png \
         share/icons/hicolor/256x256/apps/trackferry.png; do
  [ -f "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
grep -q '^MimeType=.*audio/x-mpegurl;.*audio/x-scpls;.*application/vnd.ms-wpl;.*inode/directory;' \
  "$prefix/share/applications/trackferry.desktop" || { echo "desktop entry lacks the MIME types"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/trackferry.desktop" || fail=1
fi
[ "$("$prefix/bin/trackferry" --version)" = "Trackferry v2.40" ] || { echo "installed program does not run"; fail=1; }
# The man page must format without a single warning, with whichever
# formatter is at hand.
page="$prefix/share/man/man1/trackferry.1"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "groff fails on the man page"; fail=1; }
elif command -v mandoc >/dev/null; then
  warnings=$(mandoc -T lint -W warning "$page" 2>&1) || { echo "mandoc fails on the man page"; fail=1; }
else
  echo "no groff or mandoc: man page not checked"
  warnings=""
fi
[ -z "$warnings" ] || { echo "man page: $warnings"; fail=1; }
if [ $fail -ne 0 ]; then echo "install check failed"; exit 1; fi
echo "install check passed"
