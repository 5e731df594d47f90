#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there.
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/trackferry bin/trackferry-cli share/applications/trackferry.desktop \
         share/metainfo/io.github.trackferry.Trackferry.metainfo.xml share/man/man1/trackferry.1 \
         share/icons/hicolor/scalable/apps/trackferry.svg share/icons/hicolor/48x48/apps/trackferry.png \
         share/icons/hicolor/256x256/apps/trackferry.png share/systemd/user/trackferry-fill@.service \
         share/doc/trackferry/examples/90-trackferry-fill.rules; do
  [ -f "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
grep -q '^MimeType=.*audio/x-mpegurl;.*audio/x-scpls;.*application/vnd.ms-wpl;.*inode/directory;' \
  "$prefix/share/applications/trackferry.desktop" || { echo "desktop entry lacks the MIME types"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/trackferry.desktop" || fail=1
fi
# The metainfo must pass the store's own check (offline: no address is fetched).
if ! out=$(appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/io.github.trackferry.Trackferry.metainfo.xml" 2>&1); then
  echo "appstreamcli validate: $out"; fail=1
fi
[ "$("$prefix/bin/trackferry" --version)" = "Trackferry v$version" ] || { echo "installed program does not run"; fail=1; }
[ "$("$prefix/bin/trackferry-cli" --version)" = "Trackferry v$version" ] || { echo "installed trackferry-cli does not run"; fail=1; }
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

# The fill service starts the program where it was installed, and the rule
# asks for that service.
unit="$prefix/share/systemd/user/trackferry-fill@.service"
grep -qx "ExecStart=$prefix/bin/trackferry -- \${TRACKFERRY_SOURCE} \${TRACKFERRY_TARGET}" "$unit" \
  || { echo "the fill service does not start the installed program"; fail=1; }
grep -q 'ENV{SYSTEMD_USER_WANTS}+="trackferry-fill@MUSICSTICK.service"' \
  "$prefix/share/doc/trackferry/examples/90-trackferry-fill.rules" || { echo "the udev rule asks for no service"; fail=1; }
if command -v systemd-analyze >/dev/null; then
  # A user manager of its own, so the check needs no session.
  runtime=$(mktemp -d)
  trap 'rm -rf "$prefix" "$runtime"' EXIT
  verify_dir=$(mktemp -d -p "$runtime")
  cp "$unit" "$verify_dir/trackferry-fill@MUSICSTICK.service"
  if ! out=$(XDG_RUNTIME_DIR="$runtime" MANPATH="$prefix/share/man" systemd-analyze --user verify "$unit" \
               "$verify_dir/trackferry-fill@MUSICSTICK.service" 2>&1) || [ -n "$out" ]; then
    echo "systemd-analyze verify: $out"; fail=1
  fi
else
  echo "systemd-analyze not available: the fill service is not verified"
fi
if [ $fail -ne 0 ]; then echo "install check failed"; exit 1; fi
echo "install check passed"
