#!/usr/bin/env bash
# Configures and builds the Windows side (the DLL, its tools and tests): build-windows.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELLAN_WERROR="${TRELLAN_WERROR:-ON}" >/dev/null
cmake --build "$build"
