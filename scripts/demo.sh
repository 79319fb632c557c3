#!/usr/bin/env bash
# The plug-in's main job, end to end: a sample updater state in a Wine prefix
# of its own, and zorvhost asking the plug-in for it as Veltrane and as Lumora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows
prefix=$build/demo-prefix

"$root/scripts/install-deps.sh"
"$root/scripts/build-windows.sh" "$build"

"$root/scripts/wine-session.sh" start "$prefix"
trap '"$root/scripts/wine-session.sh" stop "$prefix"' EXIT
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }

run regedit /S "Z:${root//\//\\}\\tools\\demo\\sample-updater-state.reg"
plugin=$build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll
host=$build/tools/zorvhost/zorvhost.exe

for app in VELTRANE Lumora; do
    echo
    echo "== GetUpdateInfo for $app"
    run "$host" "$plugin" Cmd=GetUpdateInfo "App=$app"
done
