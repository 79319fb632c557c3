#!/usr/bin/env bash
# Times zorvhost diagnose against many healthy update clients, beside reading
# the Clients key itself with `reg query /s`, in a Wine prefix of its own:
#   bench-diagnose.sh [BUILD_DIR] [CLIENTS]
# BUILD_DIR is a built Windows tree (default build/windows, zorvhost in it);
# CLIENTS defaults to 10000, every hundredth with a newer version. Prints each
# run's best time, with the lines and bytes it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
clients=${2:-10000}
prefix=$build/bench-diagnose-prefix
zorvhost=$build/tools/zorvhost/zorvhost.exe
work=$(mktemp -d)

"$root/scripts/wine-session.sh" start "$prefix"
stop() {
    "$root/scripts/wine-session.sh" stop "$prefix"
    rm -rf "$work"
}
trap stop EXIT
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }

update='HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tavro\Update'
{
    printf 'REGEDIT4\r\n\r\n[%s]\r\n"UpdateAvailable"=dword:00000005\r\n"LastChecked"=dword:676590a0\r\n\r\n' "$update"
    for ((i = 0; i < clients; i++)); do
        next=1.2.3.4
        ((i % 100 == 0)) && next=1.2.4.0
        printf '[%s\\Clients\\{00000000-0000-0000-0000-%012d}]\r\n"name"="Application %d"\r\n"pv"="1.2.3.4"\r\n"NextVersion"="%s"\r\n"UpdateCondition"=dword:00000001\r\n\r\n' \
            "$update" "$i" "$i" "$next"
    done
} >"$work/clients.reg"
run reg delete 'HKLM\SOFTWARE\WOW6432Node\Tavro' /f >/dev/null 2>&1 || true
run reg import "$(run winepath -w "$work/clients.reg")" >/dev/null 2>&1

# Each program runs in five rounds, the programs taking turns, so that a
# slow phase of the machine or of the wineserver (which saves the registry
# now and then) does not fall on one of them alone; the best time counts.
labels=("reg query /s (the Clients key)" "zorvhost diagnose" "zorvhost diagnose --all" "zorvhost diagnose --json"
    "zorvhost diagnose --json --all")
commands=("reg query $update\\Clients /s" "$zorvhost diagnose" "$zorvhost diagnose --all" "$zorvhost diagnose --json"
    "$zorvhost diagnose --json --all")
declare -a best
for _ in 1 2 3 4 5; do
    for i in "${!commands[@]}"; do
        start=$(date +%s.%N)
        # shellcheck disable=SC2086 # the commands are split into their words
        run ${commands[$i]} >"$work/out.$i" 2>/dev/null || true
        end=$(date +%s.%N)
        best[i]=$(echo "$start $end ${best[i]:-1e9}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
    done
done

echo "$clients clients, $(date -u +%Y-%m-%d), commit $(git -C "$root" rev-parse --short HEAD), best of 5"
for i in "${!commands[@]}"; do
    printf '%-36s %6.2f s %8d lines %10d bytes\n' "${labels[$i]}" "${best[$i]}" "$(wc -l <"$work/out.$i")" \
        "$(wc -c <"$work/out.$i")"
done
echo "zorvhost diagnose printed:"
cut -c1-160 "$work/out.1"
run reg delete 'HKLM\SOFTWARE\WOW6432Node\Tavro' /f >/dev/null 2>&1 || true
