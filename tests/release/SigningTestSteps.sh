# Steps shared by the signing tests, sourced by each in its own work folder:
# throw-away certificates made for the run, and one case at a time.

# make_certificate NAME [openssl req options]: NAME.pem, self-signed for a
# day, and NAME.key, protected by the password in the file "password".
make_certificate() {
    local name=$1
    shift
    [[ -f password ]] || printf 'throw-away %s\n' "$RANDOM$RANDOM" >password
    openssl req -x509 -newkey rsa:3072 -days 1 -subj "/CN=$name" "$@" \
        -keyout "$name.key" -out "$name.pem" -passout file:password 2>/dev/null
}

# expect success|failure WHAT COMMAND...: runs COMMAND, counts a mismatch in
# $failures and shows the command's output.
failures=0
expect() {
    local wanted=$1 what=$2 got
    shift 2
    if "$@" >case-output 2>&1; then got=success; else got=failure; fi
    if [[ $got == "$wanted" ]]; then
        echo "ok: $what ($got)"
    else
        echo "FAILED: $what: expected $wanted, got $got"
        cat case-output
        failures=$((failures + 1))
    fi
}
