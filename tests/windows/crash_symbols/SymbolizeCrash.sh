#!/usr/bin/env bash
# Turns a crash address of the shipped DLL into function, file and line with
# the PDB beside it, as a Windows team does with a crash dump:
#   SymbolizeCrash.sh WINE_RUN PREFIX CRASHING_HOST DLL SOURCE
# Runs CRASHING_HOST (under WINE_RUN with PREFIX) against DLL, which reads the
# host's bad message pointer, and requires llvm-symbolizer, given only the
# DLL and the offset, to name BaseZorvPlugin::HandleMessage in SOURCE at the
# line that reads the message's first byte.
set -euo pipefail
wine_run=$1 prefix=$2 host=$3 dll=$4 source=$5

output=$("$wine_run" "$prefix" "$host" "$("$wine_run" "$prefix" winepath -w "$dll")" | tr -d '\r')
echo "$output"
offset=$(sed -n 's/^fault at +\(0x[0-9a-f]*\)$/\1/p' <<<"$output")
[[ -n $offset ]] || { echo "FAILED: the host reported no fault"; exit 1; }

# The DLL's CodeView record names TrellanPlugin.pdb without a folder: the
# symbolizer finds it beside the DLL, as a debugger does.
cd "$(dirname "$dll")"
symbols=$(llvm-symbolizer-19 --obj="$(basename "$dll")" --relative-address --demangle "$offset")
echo "llvm-symbolizer-19 --relative-address $offset:"
echo "$symbols"
function_name=$(sed -n 1p <<<"$symbols")
location=$(sed -n 2p <<<"$symbols")
expected_line=$(grep -n 'const std::uint8_t type = message\[0\];' "$source" | cut -d: -f1)
expected_file=$(basename "$source")

failures=0
[[ $function_name == "zorv::BaseZorvPlugin::HandleMessage("* ]] ||
    { echo "FAILED: function $function_name, expected zorv::BaseZorvPlugin::HandleMessage"; failures=1; }
[[ $location =~ (^|[/\\])Service[/\\]ServiceSDK[/\\]$expected_file:$expected_line:[0-9]+$ ]] ||
    { echo "FAILED: location $location, expected ...Service/ServiceSDK/$expected_file:$expected_line"; failures=1; }
((failures == 0)) && echo "ok: +$offset is $function_name at $expected_file:$expected_line"
exit $failures
