#!/usr/bin/env bash
# A version.dll planted beside copies of two programs, under Wine told to
# prefer a native version.dll (WINEDLLOVERRIDES=version=n,b), so that Wine
# loads the planted one wherever the Windows search order would:
#   PlantedDllIsNotUsed.sh EMULATOR... -- FOLDER PLANTED_DLL STATIC_IMPORT_EXE ZORVHOST PLUGIN VERSION
# The program that imports VERSION.dll at load time calls the planted DLL
# (which shows the planting works); zorvhost, which takes VERSION.dll's
# functions from System32 by LoadLibraryExW, calls none of them and reads
# the plug-in's version resource. (Wine's own user32.dll, which ole32 pulls
# into zorvhost, imports version.dll and so maps the planted DLL into the
# process under this override; that is Wine's loader, not zorvhost's code.)
set -euo pipefail
emulator=()
while [[ $1 != -- ]]; do emulator+=("$1"); shift; done
shift
folder=$1 planted=$2 static_import=$3 zorvhost=$4 plugin=$5 version=$6
rm -rf "$folder"
mkdir -p "$folder"
cp "$planted" "$folder/version.dll"
cp "$static_import" "$zorvhost" "$folder/"
marker=$folder/planted-version-dll-called
export WINEDLLOVERRIDES="mscoree,mshtml=;version=n,b"

"${emulator[@]}" "$folder/$(basename "$static_import")" >/dev/null
if [[ ! -f $marker ]]; then
    echo "FAILED: the program importing VERSION.dll did not call the planted version.dll: the planting shows nothing" >&2
    exit 1
fi
echo "planted version.dll called by the program that imports VERSION.dll"
rm "$marker"

output=$("${emulator[@]}" "$folder/$(basename "$zorvhost")" diagnose "$plugin" 2>&1 || true)
if [[ -f $marker ]]; then
    echo "FAILED: zorvhost called the planted version.dll" >&2
    exit 1
fi
if ! grep -qF "its version resource says $version" <<<"$output"; then
    echo "FAILED: zorvhost did not read the plug-in's version resource (through System32's VERSION.dll):" >&2
    echo "$output" >&2
    exit 1
fi
echo "zorvhost read the version resource ($version) through System32's VERSION.dll and called nothing of the planted one"
