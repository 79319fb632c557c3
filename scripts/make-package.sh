#!/usr/bin/env bash
# Makes the release package from a built tree:
#   make-package.sh BUILD_DIR OUT_DIR SOURCE_TEXT EPOCH [signing options of sign-dll.sh]
# BUILD_DIR holds the built DLL and zorvhost.exe with their PDBs; SOURCE_TEXT
# says what they were built from (for INSTALL.txt); EPOCH (seconds since
# 1970) is the time every file of the zip carries. Writes
# OUT_DIR/TrellanPlugin-VERSION/ and OUT_DIR/TrellanPlugin-VERSION.zip when
# signed, OUT_DIR/TrellanPlugin-VERSION-unsigned[.zip] otherwise:
#   TrellanPlugin.dll, TrellanPlugin.pdb, zorvhost.exe, INSTALL.txt, SHA256SUMS,
#   symbols/  both binaries and their PDBs in a symbol store's layout.
# Unsigned, the same tree gives the same zip, byte for byte, in any folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 4)); then
    echo "usage: $0 BUILD_DIR OUT_DIR SOURCE_TEXT EPOCH [--cert CERT.pem --key KEY.pem ...]" >&2
    exit 2
fi
build=$1 out=$2 source_text=$3 epoch=$4
shift 4
sign=("$@")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
dll=$build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll
zorvhost=$build/tools/zorvhost/zorvhost.exe
name=TrellanPlugin-$version
((${#sign[@]})) || name+=-unsigned
package=$out/$name
rm -rf "$package" "$package.zip"
mkdir -p "$package"

# ship SOURCE FILE_NAME: the binary into the package, signed when a certificate is given.
ship() {
    if ((${#sign[@]})); then
        "$root/scripts/sign-dll.sh" "${sign[@]}" "$1" "$package/$2"
    else
        cp "$1" "$package/$2"
    fi
}
if ((${#sign[@]})); then
    signed=$(ship "$dll" TrellanPlugin.dll)
    echo "$signed" >&2
    signature="Authenticode, SHA-256, by $(sed -n 's/^Signed by: //p' <<<"$signed")"
    timestamp=$(sed -n 's/^Timestamp: //p' <<<"$signed")
    if [[ $timestamp == none ]]; then
        signature+="; no timestamp: a test signature, invalid once the certificate expires"
    else
        signature+="; timestamped $timestamp"
    fi
    ship "$zorvhost" zorvhost.exe >/dev/null
else
    ship "$dll" TrellanPlugin.dll
    ship "$zorvhost" zorvhost.exe
    signature="none (no certificate was given to the release)"
fi
cp "${dll%.dll}.pdb" "$package/"

# A symbol store's layout: a server or a debugger's symbol path takes the
# folder as it is.
for binary in TrellanPlugin.dll zorvhost.exe; do
    pdb=$(basename "${binary%.*}").pdb
    pdb_source=$(dirname "$([[ $binary == *.dll ]] && echo "$dll" || echo "$zorvhost")")/$pdb
    mapfile -t store < <(python3 "$root/scripts/symbol-store-paths.py" "$package/$binary")
    mkdir -p "$package/symbols/$(dirname "${store[0]}")" "$package/symbols/$(dirname "${store[1]}")"
    cp "$package/$binary" "$package/symbols/${store[0]}"
    cp "$pdb_source" "$package/symbols/${store[1]}"
done

built_hash=$(sha256sum "$dll" | cut -d' ' -f1)
sed -e "s|@VERSION@|$version|" -e "s|@SOURCE@|$source_text; the unsigned DLL's SHA-256 is $built_hash|" \
    -e "s|@SIGNATURE@|$signature|" "$root/packaging/INSTALL.txt" >"$package/INSTALL.txt"
(cd "$package" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    xargs sha256sum >SHA256SUMS)

# Fixed order, times and modes, and no extra fields (which would carry the
# files' access and change times): the zip depends on the files alone.
(cd "$out" && python3 - "$name" "$epoch" <<'PYTHON'
import os, sys, time, zipfile
# DOS times begin in 1980.
name, epoch = sys.argv[1], max(int(sys.argv[2]), 315532800)
files = sorted(os.path.join(folder, file) for folder, _, names in os.walk(name) for file in names)
with zipfile.ZipFile(name + ".zip", "w") as archive:
    for path in files:
        entry = zipfile.ZipInfo(path, time.gmtime(epoch)[:6])
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o100644 << 16
        with open(path, "rb") as content:
            archive.writestr(entry, content.read(), compresslevel=9)
PYTHON
)
echo "$package"
