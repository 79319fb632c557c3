#!/usr/bin/env bash
# Configures and builds the Windows side (the DLL, its tools and tests): build-windows.sh [BUILD_DIR]
# TRELLAN_WERROR=ON|OFF in the environment sets that option; without it the
# tree keeps its own setting (the project's default: ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${TRELLAN_WERROR:+-DTRELLAN_WERROR="$TRELLAN_WERROR"} >/dev/null
cmake --build "$build"
