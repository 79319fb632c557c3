#!/usr/bin/env bash
# Proves that the shipped binaries, their PDBs and the unsigned release
# package depend on the sources alone, not on the folder or the machine's
# environment: builds the sources twice, from two copies in folders of
# different names and lengths, one build after the other, and compares the
# two results byte for byte. The first build runs in the caller's
# environment; the second with another LIBRARY_PATH (an extra, existing
# folder before the caller's), HOME, TMPDIR, locale (one that the machine
# has, other than the caller's) and umask, which it prints.
#   check-reproducible.sh [--exclude PATH]... [COMMIT]
# With COMMIT, the copies are that commit's files; without, the working
# tree's files as they are (tracked and new, not ignored ones, nor those
# under an --exclude PATH, a glob relative to the work tree: release.sh's
# output inside it), or, outside a git work tree, every file but the build/
# folder. Each copy is configured by its own release preset
# (CMakePresets.json), so a COMMIT must have one.
# The sources are copied once and the copy copied again, so that both builds
# see the same files even while the working tree changes.
# Prints the SHA-256 of each file; on a difference, the number of differing
# bytes and the first of them, a binary's sections that differ, and the
# folder where both trees are kept for a closer look; then exits 1. Only the
# DLL and zorvhost.exe are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
excluded=()
while [[ ${1:-} == --exclude ]]; do
    excluded+=(":(exclude)$2")
    shift 2
done
commit=${1:-}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
work=$(mktemp -d)
status=0
trap '((status == 0)) && rm -rf "$work"' EXIT

copy_sources() {
    if [[ -n $commit ]]; then
        git -C "$root" archive "$commit" | tar -x -C "$1"
    elif ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        tar -c -C "$root" --exclude=./build . | tar -x -C "$1"
    else
        git -C "$root" ls-files -z --cached --others --exclude-standard -- . "${excluded[@]}" |
            tar -c -C "$root" --null -T - | tar -x -C "$1"
    fi
}

version=$(sed -n 's/^project(TrellanPlugin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
shipped=(Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll Service/ServiceSDK/TrellanPlugin/TrellanPlugin.pdb
         tools/zorvhost/zorvhost.exe tools/zorvhost/zorvhost.pdb "package/TrellanPlugin-$version-unsigned.zip")
# What the packages say of their sources, and the time their files carry:
# the same in both.
package_source="the reproducibility check's copy"
package_epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)

build_copy() {
    local source=$1 build=$2
    cmake --preset release -S "$source" -B "$build" >/dev/null
    cmake --build "$build" --target TrellanPlugin zorvhost >/dev/null
    "$source/scripts/make-package.sh" "$build" "$build/package" "$package_source" "$package_epoch" >/dev/null
}

# The second build's environment: each variable set otherwise than the caller's.
other_locale() {
    local current others
    current=$(locale 2>/dev/null | sed -n 's/^LC_CTYPE="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p')
    others=$(locale -a | grep -vixF -e "$current" -e "${current/UTF-8/utf8}" | grep -vixE 'C|POSIX' || true)
    echo "${others%%$'\n'*}" | sed 's/^$/C/'
}
mkdir -p "$work/extra-libraries" "$work/other-home" "$work/other-tmp"
second_locale=$(other_locale)
second_environment=(LIBRARY_PATH="$work/extra-libraries${LIBRARY_PATH:+:$LIBRARY_PATH}" HOME="$work/other-home"
                    TMPDIR="$work/other-tmp" LANG="$second_locale" LC_ALL="$second_locale")
second_umask=$([[ $(umask) == 0077 ]] && echo 0022 || echo 0077)

# The names of a binary's sections whose bytes differ between the two builds,
# and "headers" when the headers before them do.
differing_sections() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/scripts" python3 - "$1" "$2" <<'PYTHON'
import sys
from pe_image import PeImage
def parts(path):
    data = open(path, "rb").read()
    image = PeImage(data)
    found = {"headers": data[:min(s["raw_offset"] for s in image.sections)]}
    found.update((s["name"], data[s["raw_offset"]:s["raw_offset"] + s["raw_size"]]) for s in image.sections)
    return found
first, second = parts(sys.argv[1]), parts(sys.argv[2])
print(" ".join(name for name in sorted(set(first) | set(second)) if first.get(name) != second.get(name)))
PYTHON
}

mkdir -p "$work/a" "$work/second-copy/of/the"
copy_sources "$work/a"
cp -a "$work/a" "$work/second-copy/of/the/sources"
build_copy "$work/a" "$work/a/build"
echo "second build: umask $second_umask, ${second_environment[*]}"
(
    umask "$second_umask"
    export "${second_environment[@]}"
    build_copy "$work/second-copy/of/the/sources" "$work/elsewhere/build-tree"
)

for file in "${shipped[@]}"; do
    first=$work/a/build/$file
    second=$work/elsewhere/build-tree/$file
    if cmp -s "$first" "$second"; then
        echo "identical: $(sha256sum "$first" | cut -d' ' -f1)  $(basename "$file") ($(stat -c %s "$first") bytes)"
    else
        differing=$(cmp -l "$first" "$second" | wc -l || true)
        echo "DIFFERENT: $(basename "$file"): $differing bytes differ; first: $(cmp "$first" "$second" || true)" >&2
        [[ $file == *.dll || $file == *.exe ]] && echo "  sections that differ: $(differing_sections "$first" "$second")" >&2
        status=1
    fi
done
((status == 0)) || echo "both trees are kept in $work" >&2
exit $status
