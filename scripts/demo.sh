#!/usr/bin/env bash
# The plug-in's main job, end to end, in a Wine prefix of its own: a sample
# updater state, the stand-in updater's COM server and front-end, and zorvhost
# asking the plug-in, as Veltrane and as Lumora, for the stored state, for a
# check (whose notification arrives) and to launch the updater's front-end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows
prefix=$build/demo-prefix

demo=$build/demo
mkdir -p "$demo"

# The build shows one progress line on a terminal, and a summary at the end;
# its whole log is kept in the demo's folder and shown when it fails.
show_progress() {
    local line
    while IFS= read -r line; do
        [[ -t 1 && $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && printf '\rbuilding: step %s of %s' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    done
    if [[ -t 1 ]]; then printf '\r\033[K'; fi
}
build_log=$demo/build.log
build_start=$SECONDS
"$root/scripts/install-deps.sh"
if ! (cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows) 2>&1 |
    tee "$build_log" | show_progress; then
    cat "$build_log"
    echo "demo: the build failed; its log is $build_log" >&2
    exit 1
fi
echo "built in $((SECONDS - build_start))s (log: ${build_log#"$root"/})"

"$root/scripts/wine-session.sh" start "$prefix"
trap '"$root/scripts/wine-session.sh" stop "$prefix"' EXIT
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }

windows_path() { run winepath -w "$1"; }
plugin=$build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll
host=$build/tools/zorvhost/zorvhost.exe
stand_in=$build/tools/stand_in_updater/TavroUpdaterStandIn.exe
front_end_root=$demo/updater_root
front_end=$front_end_root/2.0.1.5/TavroUpdater.exe
rm -f "$front_end.cmdline.txt"

run regedit /S "$(windows_path "$root/tools/demo/sample-updater-state.reg")"
update_key='HKLM\SOFTWARE\WOW6432Node\Tavro\Update'
run reg add "$update_key" /v path /d "$(windows_path "$front_end_root/TavroUpdate.exe")" /f >/dev/null
run reg add "$update_key" /v version /d 2.0.1.5 /f >/dev/null
run "$stand_in" /regserver "$(windows_path "$build/Service/ServiceSDK/TrellanPlugin/update_check/generated/UpdaterInterfaces.tlb")"
stand_in_key='HKLM\Software\TrellanTests\StandInUpdater'
run reg add "$stand_in_key" /v Scenario /d "$(windows_path "$root/tools/demo/scenario.txt")" /f >/dev/null
run reg add "$stand_in_key" /v CallLog /d "$(windows_path "$demo/updater-calls.log")" /f >/dev/null

for app in VELTRANE Lumora; do
    echo
    echo "== GetUpdateInfo for $app"
    run "$host" "$plugin" Cmd=GetUpdateInfo "App=$app"
    [[ $app == VELTRANE ]] &&
        echo 'note: "UpdateAvailable" is the updater'"'"'s own number, passed on as read; non-zero means updates are waiting (the sample stores 7)'
    echo
    echo "== DoUpdateCheck for $app: the check runs on the updater, the notification follows"
    run "$host" watch --wait 60 --wait-for 1 "$plugin" Cmd=DoUpdateCheck "App=$app"
    echo
    echo "== LaunchUpdater for $app"
    run "$host" "$plugin" Cmd=LaunchUpdater "App=$app"
    [[ $app == VELTRANE ]] &&
        echo "note: the level-2 line is expected here: the plug-in also starts Veltrane.exe from its host's folder, and zorvhost's has none"
    for _ in $(seq 50); do [[ -f $front_end.cmdline.txt ]] && break; sleep 0.1; done
    echo "the front-end was started with: $(tail -n 1 "$front_end.cmdline.txt" 2>/dev/null)"
    rm -f "$front_end.cmdline.txt"
done
