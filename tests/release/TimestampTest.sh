#!/usr/bin/env bash
# Signs the DLL with an RFC 3161 timestamp from a time-stamp authority of this
# run (TimestampResponder.py on 127.0.0.1, throw-away certificates) and checks
# the timestamp's time, that it keeps the signature valid after the signing
# certificate has expired, that signing fails when the timestamp cannot be had
# or does not verify, and that release.sh refuses to sign without a timestamp
# unless told that the signature is for testing:
#   TimestampTest.sh SIGN_DLL_SCRIPT RELEASE_SCRIPT DLL
set -euo pipefail
here=$(dirname "$(realpath "$0")")
sign_dll=$(realpath "$1")
release=$(realpath "$2")
dll=$(realpath "$3")
work=$(mktemp -d)
responder=""
trap '[[ -n $responder ]] && kill "$responder"; rm -rf "$work"' EXIT
cd "$work"

source "$here/SigningTestSteps.sh"
make_certificate signer -addext extendedKeyUsage=codeSigning
# A time-stamp authority's certificate must be for time stamping alone.
make_certificate authority -addext extendedKeyUsage=critical,timeStamping
make_certificate stranger -addext extendedKeyUsage=critical,timeStamping

cat >authority.cnf <<EOF
[tsa]
default_tsa = authority
[authority]
serial = $work/authority.serial
signer_cert = $work/authority.pem
certs = $work/authority.pem
signer_key = $work/authority.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
EOF
python3 "$here/TimestampResponder.py" port authority.cnf -passin file:password 2>responder.log &
responder=$!
# Until it listens, or has ended.
until [[ -s port ]]; do
    if ! kill -0 "$responder" 2>/dev/null; then
        echo "the time-stamp responder ended before it listened:"
        cat responder.log
        exit 1
    fi
    sleep 0.05
done
authority_url=http://127.0.0.1:$(cat port)
signing=(--cert signer.pem --key signer.key --password-file password --ca signer.pem)

# Every other case starts from this signed DLL, so a failure here ends the run.
before=$(date +%s)
"$sign_dll" "${signing[@]}" --timestamp "$authority_url" --tsa-ca authority.pem "$dll" stamped.dll | tee stamped.txt
after=$(date +%s)
stamped_at=$(sed -n 's/^Timestamp: \(.*\), by \/CN=authority$/\1/p' stamped.txt)
if [[ -z $stamped_at ]]; then
    echo "FAILED: the signature carries no timestamp by the run's authority"
    exit 1
fi
stamped_at=$(date -d "$stamped_at" +%s)
if ((stamped_at < before || stamped_at > after)); then
    echo "FAILED: the timestamp's time $stamped_at is not between $before and $after, when the DLL was signed"
    exit 1
fi
echo "ok: signed with a timestamp of the run's authority, whose time is the signing's"
"$sign_dll" "${signing[@]}" "$dll" unstamped.dll >/dev/null

# verify_at TIME DLL TSA.pem: the signature and its timestamp verify as of TIME
# (seconds since 1970). osslsigncode's own result ignores the timestamp's.
verify_at() {
    local report
    report=$(osslsigncode verify -in "$2" -CAfile signer.pem -TSA-CAfile "$3" -time "$1" 2>&1) &&
        grep -q "^Timestamp Server Signature verification: ok$" <<<"$report"
}
expired=$((after + 2 * 24 * 3600))
expect success "the timestamped signature verifies after the signing certificate has expired" \
    verify_at "$expired" stamped.dll authority.pem
expect failure "its timestamp verified against another authority's certificate" \
    verify_at "$after" stamped.dll stranger.pem
expect failure "a signature without a timestamp, after the signing certificate has expired" \
    osslsigncode verify -in unstamped.dll -CAfile signer.pem -time "$expired"
expect failure "signing when the timestamp does not verify against the authority certificate given" \
    "$sign_dll" "${signing[@]}" --timestamp "$authority_url" --tsa-ca stranger.pem "$dll" strange.dll
unused_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
expect failure "signing when no time-stamp authority answers" \
    "$sign_dll" "${signing[@]}" --timestamp "http://127.0.0.1:$unused_port" --tsa-ca authority.pem "$dll" lost.dll

# release.sh decides before it builds. A cmake that only leaves a mark stands
# in for the build, so that a release.sh that goes on stops at once.
mkdir stand-in
printf '#!/bin/sh\ntouch "%s/built"\nexit 1\n' "$work" >stand-in/cmake
chmod +x stand-in/cmake
# release_decides refuses|builds COMMAND...
release_decides() {
    local wanted=$1 status=0
    shift
    rm -f built
    PATH=$work/stand-in:$PATH "$@" --out "$work/release" >release-output 2>&1 || status=$?
    cat release-output
    case $wanted in
    refuses) ((status == 2)) && [[ ! -e built ]] && grep -q "refusing to sign without a timestamp" release-output ;;
    builds) [[ -e built ]] ;;
    esac
}
expect success "release.sh refuses a certificate and key without a timestamp" \
    release_decides refuses "$release" "${signing[@]}"
expect success "release.sh refuses a certificate and key from the environment without a timestamp" \
    release_decides refuses env TRELLAN_SIGN_CERT=signer.pem TRELLAN_SIGN_KEY=signer.key "$release"
expect success "release.sh signs without a timestamp when told that it is a test signature" \
    release_decides builds "$release" "${signing[@]}" --test-signature-without-timestamp
expect success "release.sh signs with a timestamp server" \
    release_decides builds "$release" "${signing[@]}" --timestamp "$authority_url"
expect success "release.sh signs with a timestamp server from the environment" \
    release_decides builds env TRELLAN_SIGN_TIMESTAMP="$authority_url" "$release" "${signing[@]}"
expect success "release.sh makes an unsigned package" release_decides builds "$release"

exit $((failures > 0))
