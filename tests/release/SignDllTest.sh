#!/usr/bin/env bash
# Signs the DLL with a throw-away certificate made for this run and checks
# that the signature verifies, that it fails where it must, and that the
# signed DLL is the unsigned one plus its signature:
#   SignDllTest.sh SIGN_DLL_SCRIPT DLL
set -euo pipefail
sign_dll=$(realpath "$1")
dll=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$(dirname "$(realpath "$0")")/SigningTestSteps.sh"
make_certificate signer -addext extendedKeyUsage=codeSigning
make_certificate stranger -addext extendedKeyUsage=codeSigning

# Every other case starts from this signed DLL, so a failure here ends the run.
"$sign_dll" --cert signer.pem --key signer.key --password-file password --ca signer.pem "$dll" signed.dll
echo "ok: signed and verified against its own certificate"
expect failure "verification against another certificate" \
    osslsigncode verify -in signed.dll -CAfile stranger.pem
expect failure "signing the wrong certificate's key" \
    "$sign_dll" --cert signer.pem --key stranger.key --password-file password --ca signer.pem "$dll" mixed.dll
echo wrong >wrong-password
expect failure "signing with a wrong key password" \
    "$sign_dll" --cert signer.pem --key signer.key --password-file wrong-password --ca signer.pem "$dll" wrong.dll

# One byte of code changed after signing must break the signature.
python3 - signed.dll tampered.dll <<'PYTHON'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
first_section = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
code_offset = struct.unpack_from("<I", data, first_section + 20)[0]
data[code_offset + 16] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PYTHON
expect failure "verification of a DLL changed after signing" \
    osslsigncode verify -in tampered.dll -CAfile signer.pem

# Without its signature the signed DLL is the built one: the same bytes but for
# the PE checksum and the zeros that pad the image before the signature.
osslsigncode remove-signature -in signed.dll -out unsigned-again.dll >/dev/null
expect success "the signature removed gives back the built DLL" python3 - "$dll" unsigned-again.dll <<'PYTHON'
import struct, sys
built, again = (open(path, "rb").read() for path in sys.argv[1:])
checksum = struct.unpack_from("<I", built, 0x3C)[0] + 24 + 64
def without_checksum(data):
    return data[:checksum] + data[checksum + 4:]
padding = again[len(built):]
sys.exit(0 if without_checksum(again[:len(built)]) == without_checksum(built) and padding.count(0) == len(padding) < 8 else 1)
PYTHON

exit $((failures > 0))
