#!/usr/bin/env bash
# Every test: the Windows tests under Wine, the native sanitizer tests and short fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows_build=$root/build/windows
native_build=$root/build/native
fuzz_seconds=${FUZZ_SECONDS:-60}

"$root/scripts/install-deps.sh"

echo "== Windows build"
"$root/scripts/build-windows.sh" "$windows_build"
x86_64-w64-mingw32-objdump -p "$windows_build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll" | grep 'DLL Name'

echo "== Windows tests under Wine"
prefix=$windows_build/wineprefix
"$root/scripts/wine-session.sh" start "$prefix"
trap '"$root/scripts/wine-session.sh" stop "$prefix"' EXIT
# One at a time: the tests share the prefix's registry and COM registrations.
ctest --test-dir "$windows_build" --output-on-failure --timeout 300

echo "== Native build with sanitizers"
CC=clang CXX=clang++ cmake -S "$root" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELLAN_WERROR=ON >/dev/null
cmake --build "$native_build"
ctest --test-dir "$native_build" --output-on-failure

echo "== Fuzzing, ${fuzz_seconds}s per target"
"$root/scripts/fuzz-short.sh" "$native_build" "$fuzz_seconds"
