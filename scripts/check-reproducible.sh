#!/usr/bin/env bash
# Proves that the shipped DLL and its PDB depend on the sources alone:
# builds the sources twice, from two copies in folders of different names and
# lengths, one build after the other, and compares the two results byte for
# byte.
#   check-reproducible.sh [COMMIT]
# With COMMIT, the copies are that commit's files; without, the working
# tree's files as they are (tracked and new, not ignored ones), or, outside a
# git work tree, every file but the build/ folder.
# Prints the SHA-256 of each file; on a difference, the number of differing
# bytes and the first of them, and exits 1. Only the DLL target is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_sources() {
    if [[ -n $commit ]]; then
        git -C "$root" archive "$commit" | tar -x -C "$1"
    elif ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        tar -c -C "$root" --exclude=./build . | tar -x -C "$1"
    else
        git -C "$root" ls-files -z --cached --others --exclude-standard |
            tar -c -C "$root" --null -T - | tar -x -C "$1"
    fi
}

shipped=(Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll Service/ServiceSDK/TrellanPlugin/TrellanPlugin.pdb)

build_copy() {
    local source=$1 build=$2
    mkdir -p "$source"
    copy_sources "$source"
    cmake -S "$source" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target TrellanPlugin >/dev/null
}

build_copy "$work/a" "$work/a/build"
build_copy "$work/second-copy/of/the/sources" "$work/elsewhere/build-tree"

status=0
for file in "${shipped[@]}"; do
    first=$work/a/build/$file
    second=$work/elsewhere/build-tree/$file
    if cmp -s "$first" "$second"; then
        echo "identical: $(sha256sum "$first" | cut -d' ' -f1)  $(basename "$file") ($(stat -c %s "$first") bytes)"
    else
        differing=$(cmp -l "$first" "$second" | wc -l || true)
        echo "DIFFERENT: $(basename "$file"): $differing bytes differ; first: $(cmp "$first" "$second" || true)" >&2
        status=1
    fi
done
exit $status
