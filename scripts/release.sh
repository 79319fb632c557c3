#!/usr/bin/env bash
# Makes the release package of the plug-in:
#   release.sh [--out DIR] [--cert CERT.pem --key KEY.pem] [--password-file FILE]
#              [--ca CA.pem] [--timestamp URL [--tsa-ca TSA.pem]]
#              [--test-signature-without-timestamp]
#   release.sh --help
# Each signing option may come from the environment instead: TRELLAN_SIGN_CERT,
# TRELLAN_SIGN_KEY, TRELLAN_SIGN_PASSWORD_FILE, TRELLAN_SIGN_CA,
# TRELLAN_SIGN_TIMESTAMP, TRELLAN_SIGN_TSA_CA (see scripts/sign-dll.sh). A
# key's password comes from a file, never from the command line. Without a
# certificate and key the package is made unsigned, and says so.
# A signed package carries an RFC 3161 timestamp from the time-stamp
# authority at --timestamp URL, verified against --tsa-ca (default: the
# system's certificates), so that its signature stays valid after the
# certificate has expired. release.sh refuses to sign without one, unless
# --test-signature-without-timestamp says that the signature is only for
# testing (INSTALL.txt then says so).
# Builds the DLL and zorvhost.exe in a fresh tree (DIR/build, default
# build/release/build), reviews the binaries of both, proves with two more
# builds that the binaries, their PDBs and the package are reproducible, and
# writes (see scripts/make-package.sh) DIR/TrellanPlugin-VERSION/ and its
# .zip when signed, DIR/TrellanPlugin-VERSION-unsigned/ and its .zip when
# not: the DLL, its PDB, zorvhost.exe for support engineers (signed like the
# DLL), INSTALL.txt, SHA256SUMS, and symbols/ in a symbol store's layout.
# INSTALL.txt names the commit, and whether the work tree had changes
# besides what release.sh writes itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/release
sign=()
add_signing_option() { if [[ -n $2 ]]; then sign+=("$1" "$2"); fi; }
add_signing_option --cert "${TRELLAN_SIGN_CERT:-}"
add_signing_option --key "${TRELLAN_SIGN_KEY:-}"
add_signing_option --password-file "${TRELLAN_SIGN_PASSWORD_FILE:-}"
add_signing_option --ca "${TRELLAN_SIGN_CA:-}"
add_signing_option --timestamp "${TRELLAN_SIGN_TIMESTAMP:-}"
add_signing_option --tsa-ca "${TRELLAN_SIGN_TSA_CA:-}"
test_signature=0
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
while (($#)); do
    case $1 in
    -h | --help) usage; exit 0 ;;
    --test-signature-without-timestamp) test_signature=1; shift; continue ;;
    --out) out=$2 ;;
    --cert | --key | --password-file | --ca | --timestamp | --tsa-ca) sign+=("$1" "$2") ;;
    *) echo "release.sh: unknown option $1 (release.sh --help)" >&2; exit 2 ;;
    esac
    shift 2
done
timestamped=0
for ((i = 0; i < ${#sign[@]}; i += 2)); do [[ ${sign[i]} == --timestamp ]] && timestamped=1; done
if ((${#sign[@]} && !timestamped && !test_signature)); then
    echo "release.sh: refusing to sign without a timestamp, which keeps the signature valid after the" \
         "certificate expires: name the time-stamp authority (--timestamp URL or TRELLAN_SIGN_TIMESTAMP)," \
         "or pass --test-signature-without-timestamp for a signature that is only for testing" >&2
    exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}

"$root/scripts/install-deps.sh"

echo "== Build"
build=$out/build
rm -rf "$build"
cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target TrellanPlugin zorvhost >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
dll=$build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll
pdb=${dll%.dll}.pdb
pdbutil=$(sed -n 's/^LLVM_PDBUTIL:FILEPATH=//p' "$build/CMakeCache.txt")
objdump=$(sed -n 's/^LLVM_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")

echo "== Binary review of the DLL and zorvhost.exe"
python3 "$root/tests/windows/plugin/CheckShippedDll.py" --image "$dll" --pdb "$pdb" --pdbutil "$pdbutil" \
    --objdump "$objdump" --expect "$build/tests/windows/plugin/ShippedDllExpectations.json" --forbid "$root" --forbid "$build"
python3 "$root/tests/windows/plugin/CheckShippedDll.py" --image "$build/tools/zorvhost/zorvhost.exe" --pdb "$build/tools/zorvhost/zorvhost.pdb" --pdbutil "$pdbutil" --objdump "$objdump" --expect "$build/tests/windows/plugin/ZorvhostExpectations.json" --forbid "$root" --forbid "$build"

# What release.sh writes, as paths (globs) of the work tree when DIR lies
# inside it: none of it is a source, or a change to the sources.
own_output=()
root_physical=$(cd "$root" && pwd -P) out_physical=$(cd "$out" && pwd -P)
if [[ $out_physical == "$root_physical" || $out_physical == "$root_physical"/* ]]; then
    in_tree=${out_physical#"$root_physical"}
    in_tree=${in_tree#/}
    [[ -n $in_tree ]] && in_tree+=/
    own_output=("${in_tree}build" "${in_tree}TrellanPlugin-$version*")
fi
not_sources=()
for path in "${own_output[@]}"; do not_sources+=(--exclude "$path"); done

echo "== Two more builds in other folders"
reproduced=$("$root/scripts/check-reproducible.sh" "${not_sources[@]}")
echo "$reproduced"
built_hash=$(sha256sum "$dll" | cut -d' ' -f1)
if ! grep -q "^identical: $built_hash  TrellanPlugin.dll " <<<"$reproduced"; then
    echo "release.sh: the release build differs from the reproduced builds" >&2
    exit 1
fi

echo "== Package"
source_state=$(git -C "$root" rev-parse HEAD)
[[ -n $(git -C "$root" status --porcelain -- . "${own_output[@]/#/:(exclude)}") ]] && source_state+=" with uncommitted changes"
package=$("$root/scripts/make-package.sh" "$build" "$out" "commit $source_state" \
    "$(git -C "$root" log -1 --format=%ct)" "${sign[@]}" | tail -n 1)
((${#sign[@]})) || echo "not signed: no certificate and key were given"

echo "== $package"
ls -l "$package" "$package.zip"
cat "$package/SHA256SUMS"
