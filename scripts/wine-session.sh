#!/usr/bin/env bash
# Starts or stops the one persistent wineserver of a prefix:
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
        wineserver -w
    fi
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    # Wait until the server answers, so the first test does not race its start.
    for _ in $(seq 50); do
        run_wine cmd /c exit >/dev/null 2>&1 && break
        sleep 0.2
    done
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
