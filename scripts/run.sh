#!/usr/bin/env bash
# Sets up, builds and starts the program; arguments are passed through.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh" >&2
exec "$here/build/trackferry" "$@"
