#!/usr/bin/env bash
# Compiles the whole Windows side with mingw-w64's g++ (posix variant) and its
# warnings as errors, without linking: compile-windows-gcc.sh [BUILD_DIR]
# (default build/windows-gcc). The DLL that ships and that the tests run is
# clang's (scripts/build-windows.sh); this build only lets g++'s warnings
# guard the code as well. It compiles at CMake's Release type (-O3), where
# GCC 12 warns where it does not at -O2 (-Wnonnull inside std::vector, for
# one). TRELLAN_WERROR=ON|OFF in the environment sets that option, as for
# build-windows.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows-gcc}
cmake --preset windows-gcc -S "$root" -B "$build" \
    ${TRELLAN_WERROR:+-DTRELLAN_WERROR="$TRELLAN_WERROR"} >/dev/null
# Every object file of the tree, and what they need generated first (the
# IDL's headers), but no library or program.
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/^\(.*\.obj\): .*/\1/p')
cmake --build "$build" --target "${objects[@]}"
