#!/usr/bin/env bash
# Signs a DLL with Authenticode (SHA-256) and verifies the signature:
#   sign-dll.sh --cert CERT.pem --key KEY.pem [--password-file FILE] [--ca CA.pem]
#               [--timestamp URL [--tsa-ca TSA.pem]] IN.dll OUT.dll
# The certificate and key come from the caller (a release machine's secret
# store); nothing of them is kept here. A key protected by a password takes it
# from --password-file, never from the command line, where other users could
# read it. --ca names the certificates that the signature is verified against
# (default: the system's); a self-signed certificate is its own.
# --timestamp asks the RFC 3161 time-stamp authority at URL to countersign;
# its timestamp keeps the signature valid after the certificate has expired.
# The timestamp is verified against --tsa-ca (default: the system's
# certificates), and a timestamp that does not verify fails the signing.
# Without --timestamp the signature carries no countersignature and is no
# longer valid once the certificate has expired.
# Prints who signed, when, and the timestamp ("none" without one).
set -euo pipefail
cert="" key="" password_file="" ca="" timestamp="" tsa_ca=""
while (($# > 2)); do
    case $1 in
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --password-file) password_file=$2 ;;
    --ca) ca=$2 ;;
    --timestamp) timestamp=$2 ;;
    --tsa-ca) tsa_ca=$2 ;;
    *) echo "sign-dll.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if (($# != 2)) || [[ -z $cert || -z $key ]] || [[ -n $tsa_ca && -z $timestamp ]]; then
    echo "usage: $0 --cert CERT.pem --key KEY.pem [--password-file FILE] [--ca CA.pem] [--timestamp URL [--tsa-ca TSA.pem]] IN.dll OUT.dll" >&2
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
[[ -n $tsa_ca ]] && verify+=(-TSA-CAfile "$tsa_ca")
# osslsigncode verify succeeds when the signature does, even when the
# timestamp's own signature fails; that line is checked here.
if ! report=$("${verify[@]}" 2>&1) ||
    { [[ -n $timestamp ]] && ! grep -q "^Timestamp Server Signature verification: ok$" <<<"$report"; }; then
    echo "$report" >&2
    echo "sign-dll.sh: the signature of $output does not verify" >&2
    exit 1
fi
# The report names the signer's certificate first and the time-stamp
# authority's after "Timestamp verified using:".
awk '
    /^Timestamp verified using:/ { in_timestamp = 1 }
    /Subject: / && !signer { signer = $0; sub(/.*Subject: /, "", signer) }
    /Subject: / && in_timestamp && !authority { authority = $0; sub(/.*Subject: /, "", authority) }
    /^\tSigning time: / && !signed_at { signed_at = $0; sub(/.*Signing time: /, "", signed_at) }
    /Timestamp time: / { stamped_at = $0; sub(/.*Timestamp time: /, "", stamped_at) }
    /^Signature verification: / { verification = $0 }
    END {
        print "Signed by: " signer
        print "Signing time: " signed_at
        print "Timestamp: " (stamped_at ? stamped_at ", by " authority : "none")
        print verification
    }' <<<"$report"
