#!/usr/bin/env bash
# Every test: the Windows tests under Wine (on the clang build, which ships), a
# Release (-O3) build of the Windows tree, a compile of it with g++ for g++'s
# warnings, the native sanitizer tests and short fuzz runs. Every stage
# runs, also after another one failed (a stage whose build failed is
# skipped); each stage's whole output goes to a log file, and
# a closing block sums up: each stage with its counts and time, what was
# skipped and why, and "N passed, M failed" over all stages. Exits non-zero
# when anything failed or was skipped.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows_build=$root/build/windows
windows_gcc_build=$root/build/windows-gcc
windows_release_build=$root/build/windows-release
native_build=$root/build/native
logs=$root/build/test-logs
fuzz_seconds=${FUZZ_SECONDS:-60}
# Tests run in parallel, one job per CPU up to eight (TEST_JOBS overrides):
# the Windows tests that share a resource of the Wine prefix carry a lock for
# it. The tests on the stand-in updater still run one at a time, so more jobs
# would add load rather than speed.
test_jobs=${TEST_JOBS:-$(nproc)}
((test_jobs <= 8)) || test_jobs=8

"$root/scripts/install-deps.sh" || exit 1
mkdir -p "$logs"

summary=()
skipped=()
total_passed=0
total_failed=0
declare -A stage_ok

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# record NAME OK PASSED FAILED SECONDS [NOTE]: one line of the closing block.
record() {
    local name=$1 ok=$2 passed=$3 failed=$4 seconds=$5 note=${6:-}
    stage_ok[$name]=$ok
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    local result=ok
    [[ $ok == yes ]] || result=FAILED
    local line
    line=$(printf '  %-14s %-7s %-24s %7s  %s' "$name" "$result" "$passed passed, $failed failed" \
        "$(duration "$seconds")" "$note")
    summary+=("${line%"${line##*[! ]}"}")
    echo "   $result in $(duration "$seconds")"
}

skip() {
    skipped+=("  $1: skipped, $2")
    echo "== $1: skipped, $2"
}

# run_build NAME LOG COMMAND...: a build counts as one item.
run_build() {
    local name=$1 log=$2 start=$SECONDS
    shift 2
    echo "== $name (log: ${log#"$root"/})"
    if "$@" >"$log" 2>&1; then
        record "$name" yes 1 0 $((SECONDS - start))
    else
        tail -n 30 "$log"
        record "$name" no 0 1 $((SECONDS - start)) "log: ${log#"$root"/}"
    fi
}

# run_ctest NAME BUILD_DIR LOG [CTEST ARGS...]: counts from ctest's own summary;
# on failure the failing tests and their file:line messages are shown.
run_ctest() {
    local name=$1 build=$2 log=$3 start=$SECONDS
    shift 3
    echo "== $name (log: ${log#"$root"/})"
    ctest --test-dir "$build" --output-on-failure "$@" >"$log" 2>&1
    local status=$?
    local line passed=0 failed=1
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=${BASH_REMATCH[1]}
        passed=$((BASH_REMATCH[2] - failed))
    fi
    if ((status == 0 && failed == 0)); then
        record "$name" yes "$passed" 0 $((SECONDS - start))
    else
        grep -E -A3 '^.+:[0-9]+: (Failure|error)|^CMake Error at ' "$log"
        grep -E '^[[:space:]]+[0-9]+ - .+ \(' "$log"
        record "$name" no "$passed" $((failed > 0 ? failed : 1)) $((SECONDS - start)) "log: ${log#"$root"/}"
    fi
}

# The fuzz targets: each one counts as passed when it ran its time without a crash.
run_fuzz() {
    local name=Fuzzing log=$logs/fuzz.log start=$SECONDS
    echo "== $name, ${fuzz_seconds}s per target (log: ${log#"$root"/})"
    "$root/scripts/fuzz-short.sh" "$native_build" "$fuzz_seconds" >"$log" 2>&1
    local status=$?
    local targets failed inputs
    targets=$(grep -c '^== fuzz_' "$log")
    failed=$(grep -c '^fuzz_.* FAILED' "$log")
    inputs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{sum += $2} END {print sum + 0}')
    if ((status == 0)); then
        record "$name" yes "$targets" 0 $((SECONDS - start)) "$inputs inputs run"
    else
        tail -n 20 "$log"
        ((failed > 0)) || failed=1
        record "$name" no $((targets > failed ? targets - failed : 0)) "$failed" $((SECONDS - start)) \
            "log: ${log#"$root"/}; crash inputs in build/native/fuzz-artifacts"
    fi
}

windows_build_stage() {
    "$root/scripts/build-windows.sh" "$windows_build" &&
        x86_64-w64-mingw32-objdump -p "$windows_build/Service/ServiceSDK/TrellanPlugin/TrellanPlugin.dll" |
        grep 'DLL Name'
}

# The Windows tree at CMake's Release type (-O3), with the toolchain that
# ships, compiled and linked only: every build type builds, and warnings are
# errors.
windows_release_build_stage() {
    cmake --preset windows-release -S "$root" -B "$windows_release_build" &&
        cmake --build "$windows_release_build"
}

native_build_stage() {
    cmake --preset native -S "$root" -B "$native_build" &&
        cmake --build "$native_build"
}

run_build "Windows build" "$logs/windows-build.log" windows_build_stage
if [[ ${stage_ok["Windows build"]} == yes ]]; then
    prefix=$windows_build/wineprefix
    "$root/scripts/wine-session.sh" start "$prefix"
    trap '"$root/scripts/wine-session.sh" stop "$prefix"' EXIT
    run_ctest "Windows tests" "$windows_build" "$logs/windows-tests.log" --timeout 300 -j "$test_jobs"
    "$root/scripts/wine-session.sh" stop "$prefix"
    trap - EXIT
else
    skip "Windows tests" "the Windows build failed"
fi
run_build "g++ compile" "$logs/windows-gcc-compile.log" "$root/scripts/compile-windows-gcc.sh" "$windows_gcc_build"

run_build "Release build" "$logs/windows-release-build.log" windows_release_build_stage

run_build "Native build" "$logs/native-build.log" native_build_stage
if [[ ${stage_ok["Native build"]} == yes ]]; then
    run_ctest "Native tests" "$native_build" "$logs/native-tests.log" -j "$test_jobs"
    run_fuzz
else
    skip "Native tests" "the native build failed"
    skip "Fuzzing" "the native build failed"
fi

echo
echo "== Summary"
printf '%s\n' "${summary[@]}"
((${#skipped[@]} == 0)) || printf '%s\n' "${skipped[@]}"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0 && ${#skipped[@]} == 0))
