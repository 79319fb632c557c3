#!/usr/bin/env bash
# Starts or stops the one persistent wineserver of a prefix, which CMake has
# no means to: the Windows tests' WineServer fixture, the demo, the benchmarks
# and wine-isolated.sh run it.
#   wine-session.sh start PREFIX    creates the prefix when new, starts the server
#   wine-session.sh stop PREFIX     stops the server of that prefix (and only it)
# Wine's programs run through wine-run.sh, which owns their environment.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
action=$1
export WINEPREFIX=$2
run_wine() { "$scripts/wine-run.sh" "$WINEPREFIX" "$@"; }

case $action in
start)
    mkdir -p "$WINEPREFIX"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        echo "creating Wine prefix $WINEPREFIX"
        run_wine wineboot -i >/dev/null 2>&1
    fi
    # A server that a program of the prefix started by itself (ctest runs the
    # test programs to list their cases before any test starts) would end
    # only seconds after its last program, and a persistent one cannot start
    # beside it: it is stopped first.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    # The server's first process returns once the server answers; setsid
    # detaches the server from the caller's session and output.
    setsid -w wineserver -p </dev/null >/dev/null 2>&1
    # Wine's services start with the first program, here rather than in the
    # first test.
    run_wine cmd /c exit >/dev/null 2>&1
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
