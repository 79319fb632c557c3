#!/usr/bin/env bash
# Signs a DLL with Authenticode (SHA-256) and verifies the signature:
#   sign-dll.sh --cert CERT.pem --key KEY.pem [--password-file FILE] [--ca CA.pem]
#               [--timestamp URL] IN.dll OUT.dll
# The certificate and key come from the caller (a release machine's secret
# store); nothing of them is kept here. A key protected by a password takes it
# from --password-file, never from the command line, where other users could
# read it. --ca names the certificates that the signature is verified against
# (default: the system's); a self-signed certificate is its own. Without
# --timestamp the signature carries no countersignature and is no longer valid
# once the certificate has expired.
set -euo pipefail
cert="" key="" password_file="" ca="" timestamp=""
while (($# > 2)); do
    case $1 in
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --password-file) password_file=$2 ;;
    --ca) ca=$2 ;;
    --timestamp) timestamp=$2 ;;
    *) echo "sign-dll.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if (($# != 2)) || [[ -z $cert || -z $key ]]; then
    echo "usage: $0 --cert CERT.pem --key KEY.pem [--password-file FILE] [--ca CA.pem] [--timestamp URL] IN.dll OUT.dll" >&2
    exit 2
fi
input=$1 output=$2

sign=(osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Trellan Plugin")
[[ -n $password_file ]] && sign+=(-readpass "$password_file")
[[ -n $timestamp ]] && sign+=(-ts "$timestamp")
rm -f "$output"
"${sign[@]}" -in "$input" -out "$output" >/dev/null

verify=(osslsigncode verify -in "$output")
[[ -n $ca ]] && verify+=(-CAfile "$ca")
if ! report=$("${verify[@]}" 2>&1); then
    echo "$report" >&2
    echo "sign-dll.sh: the signature of $output does not verify" >&2
    exit 1
fi
grep -E "Subject:|Signing time:|Signature verification" <<<"$report" | sort -u
