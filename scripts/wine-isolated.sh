#!/usr/bin/env bash
# Runs one Windows program in a Wine prefix of its own, under that prefix's own
# wineserver, and stops that server (and only it) afterwards, whatever the
# program's result:  wine-isolated.sh PREFIX PROGRAM [ARGS...]
# The program's exit code is this script's. It is the one ctest test's own
# server, where the WineServer fixture serves the tests that share a prefix.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
stop_server() {
    "$scripts/wine-session.sh" stop "$prefix"
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
}
trap stop_server EXIT
"$scripts/wine-session.sh" start "$prefix"
"$scripts/wine-run.sh" "$prefix" "$@"
