#!/usr/bin/env bash
# KXMail's mail sessions against Python's poplib and smtplib, side by side
# on the test servers, in a Wine environment of its own. Build the win64
# tree first (./suite build); needs root for ports 25 and 110.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${VQ_BUILD:-$ROOT/build}
export WINE_ROOT="$BUILD/wine-mailbench"
# shellcheck source=../../testing/wine/wine-env.sh
. "$ROOT/testing/wine/wine-env.sh"
mkdir -p "$WINE_ROOT"
wine_export_env
wine_start_display
wine_new_prefix
wine_start_server "$BUILD/win64/bin/wine_keepalive.exe"
trap 'wine_stop_server; wine_stop_display' EXIT
export WINE64
/usr/bin/python3 "$ROOT/tools/bench/mail_net_bench.py" "$BUILD/win64/bin/mail_net_bench.exe" "$BUILD/mailbench"
