#!/usr/bin/env bash
# Configures and builds the Windows side (the DLL, its tools and tests): build-windows.sh [BUILD_DIR]
# TRELLAN_WERROR=ON|OFF in the environment sets that option; without it the
# tree keeps its own setting (the project's default: ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
# A tree configured with another compiler than the toolchain file names now
# (the file is read only when a tree is first configured) is configured anew;
# its Wine prefix is kept.
fresh=()
wanted=$(sed -n 's/^set(CMAKE_CXX_COMPILER \+\([^ )]*\))/\1/p' "$toolchain")
configured=$(cat "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")/\1/p' | head -n 1 || true)
[[ -n $configured && $(basename "$configured") != "$wanted" ]] && fresh=(--fresh)
cmake "${fresh[@]}" --preset windows -S "$root" -B "$build" \
    ${TRELLAN_WERROR:+-DTRELLAN_WERROR="$TRELLAN_WERROR"} >/dev/null
cmake --build "$build"
