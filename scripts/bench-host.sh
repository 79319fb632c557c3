#!/usr/bin/env bash
# Builds the benchmark and the stand-in updater and runs the host benchmark under Wine in a prefix
# of its own (not part of scripts/test.sh):
#   bench-host.sh [BUILD_DIR] [benchmark options...]
# The Markdown tables go to stdout and BUILD_DIR/bench-host-results.md, the
# scale table to BUILD_DIR/query-client-updates-scale.csv, and the plot is
# rendered beside it. The whole run takes about 10 minutes. On a shared machine,
# taskset -c CPUS bench-host.sh … pins it and the prefix's wineserver, which it
# starts, and the within-run ratios are the figures that hold.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-host}
shift $(($# > 0 ? 1 : 0))
prefix=$build/wineprefix

cmake --preset bench-host -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target TrellanHostBenchmark TavroUpdaterStandIn
"$root/scripts/wine-session.sh" start "$prefix"
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
stop() {
    run "$build/tools/stand_in_updater/TavroUpdaterStandIn.exe" /unregserver >/dev/null 2>&1 || true
    "$root/scripts/wine-session.sh" stop "$prefix"
}
trap stop EXIT

tlb=$(run winepath -w "$build/Service/ServiceSDK/TrellanPlugin/update_check/generated/UpdaterInterfaces.tlb")
run "$build/tools/stand_in_updater/TavroUpdaterStandIn.exe" /regserver "$tlb"

csv=$build/query-client-updates-scale.csv
run "$build/bench/host/TrellanHostBenchmark.exe" --scale-csv "$(run winepath -w "$csv")" "$@" |
    tr -d '\r' | tee "$build/bench-host-results.md"
if [[ -s $csv ]]; then
    python3 "$root/bench/host/plot_scale.py" "$csv" "$build/query-client-updates-scale"
fi
