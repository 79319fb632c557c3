#!/usr/bin/env bash
# Every test: installs what the build needs, then runs CMake's workflow of
# each tree (CMakePresets.json): the Windows tests under Wine (on the clang
# build, which ships), a Release (-O3) build of the Windows tree, a compile
# of it with g++ for g++'s warnings, the native sanitizer tests and the fuzz
# runs. What it adds to the workflows: every workflow runs, also after another
# one failed (a workflow whose build failed runs no tests); each one's whole
# output goes to a log file; a closing block sums up each stage with its
# counts (from ctest's JUnit results) and time, what was skipped and why,
# and "N passed, M failed" over all stages. Exits non-zero when anything
# failed or was skipped.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$root/build/test-logs
# Tests run in parallel, one job per CPU up to eight unless
# CTEST_PARALLEL_LEVEL says otherwise: the Windows tests that share a
# resource of the Wine prefix carry a lock for it. The tests on the stand-in
# updater still run one at a time, so more jobs would add load rather than
# speed.
if [[ -z ${CTEST_PARALLEL_LEVEL:-} ]]; then
    CTEST_PARALLEL_LEVEL=$(nproc)
    ((CTEST_PARALLEL_LEVEL <= 8)) || CTEST_PARALLEL_LEVEL=8
    export CTEST_PARALLEL_LEVEL
fi

"$root/scripts/install-deps.sh" || exit 1
mkdir -p "$logs"

summary=()
skipped=()
total_passed=0
total_failed=0

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# record NAME OK PASSED FAILED SECONDS [NOTE]: one line of the closing block.
record() {
    local name=$1 ok=$2 passed=$3 failed=$4 seconds=$5 note=${6:-}
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    local result=ok
    [[ $ok == yes ]] || result=FAILED
    local line
    line=$(printf '  %-14s %-7s %-24s %7s  %s' "$name" "$result" "$passed passed, $failed failed" \
        "$(duration "$seconds")" "$note")
    summary+=("${line%"${line##*[! ]}"}")
    echo "   $name: $result in $(duration "$seconds")"
}

skip() {
    skipped+=("  $1: skipped, $2")
    echo "== $1: skipped, $2"
}

# counts RESULTS TREE [LABEL...]: from ctest's JUnit results of TREE, a line
# "PASSED FAILED SKIPPED SECONDS INPUTS" for the tests without any of the
# LABELs, then one for the tests of each LABEL; SECONDS is the sum of the
# tests' times, INPUTS the fuzz inputs they report having run. A test that
# ctest skipped on purpose (a skip code or a skip expression) counts as
# passed, as in ctest's own summary; one that did not run for another reason
# (a failed fixture, a missing program) as failed.
counts() {
    python3 - "$@" <<'EOF'
import json, re, subprocess, sys
import xml.etree.ElementTree as ElementTree

results, tree, labels = sys.argv[1], sys.argv[2], sys.argv[3:]
label_of = {}
if labels:
    listing = subprocess.run(["ctest", "--test-dir", tree, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    for test in json.loads(listing.stdout)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                label_of[test["name"]] = next((l for l in labels if l in prop["value"]), "")
groups = {group: [0, 0, 0, 0.0, 0] for group in [""] + labels}
for case in ElementTree.parse(results).getroot().iter("testcase"):
    status, skip = case.get("status"), case.find("skipped")
    if status == "disabled":
        continue
    group = groups[label_of.get(case.get("name"), "")]
    if status == "run":
        group[0] += 1
    elif status == "notrun" and skip is not None and skip.get("message", "").startswith("SKIP_"):
        group[0] += 1
        group[2] += 1
    else:
        group[1] += 1
    group[3] += float(case.get("time", 0))
    group[4] += sum(int(n) for n in re.findall(r"^(\d+) inputs run", case.findtext("system-out") or "", re.M))
for group in [""] + labels:
    passed, failed, skipped, seconds, inputs = groups[group]
    print(passed, failed, skipped, round(seconds), inputs)
EOF
}

# run_workflow PRESET BUILD_STAGE [TEST_STAGE [LABEL=STAGE...]]: cmake
# --workflow --preset PRESET, its whole output in build/test-logs/PRESET.log.
# Its configure and build steps are BUILD_STAGE, one item; its test step is
# TEST_STAGE, counted from the JUnit results that the test preset writes,
# and the tests of each LABEL are a STAGE of their own. A test step split
# into stages gives each stage the sum of its tests' times, since they run
# beside each other; an unsplit one its whole time.
run_workflow() {
    local preset=$1 build_stage=$2 test_stage=${3:-}
    shift $(($# < 3 ? $# : 3))
    local names=("$test_stage") labels=() pair heading=$test_stage
    for pair in "$@"; do
        labels+=("${pair%%=*}")
        names+=("${pair#*=}")
        heading+=" and ${pair#*=}"
    done
    local log=$logs/$preset.log tree=$root/build/$preset
    local results=$tree/test-results.xml shown=${log#"$root"/} start=$SECONDS testing=no line
    rm -f "$results"
    echo "== $build_stage (log: $shown)"
    while IFS= read -r line; do
        printf '%s\n' "$line" >&3
        if [[ $line =~ ^Executing\ workflow\ step\ [0-9]+\ of\ [0-9]+:\ test\ preset ]]; then
            record "$build_stage" yes 1 0 $((SECONDS - start))
            start=$SECONDS testing=yes
            echo "== $heading (log: $shown)"
        fi
    done 3>"$log" < <(cmake --workflow --preset "$preset" 2>&1)
    wait $!
    local status=$? seconds=$((SECONDS - start))

    if [[ $testing == no ]]; then
        if ((status == 0)); then
            record "$build_stage" yes 1 0 "$seconds"
            return
        fi
        tail -n 30 "$log"
        record "$build_stage" no 0 1 "$seconds" "log: $shown"
        local name
        if [[ -n $test_stage ]]; then
            for name in "${names[@]}"; do skip "$name" "the $build_stage failed"; done
        fi
        return
    fi

    local lines=()
    [[ -f $results ]] && mapfile -t lines < <(counts "$results" "$tree" "${labels[@]}")
    if ((${#lines[@]} == 0)); then
        tail -n 30 "$log"
        record "$test_stage" no 0 1 "$seconds" "no test results; log: $shown"
        return
    fi
    if ((status != 0)); then
        grep -E -A3 '^.+:[0-9]+: (Failure|error)|^CMake Error at ' "$log"
        grep -E '^[[:space:]]+[0-9]+ - .+ \(' "$log"
    fi
    local i passed failed skips sum inputs note any_failed=0
    for i in "${!lines[@]}"; do
        read -r passed failed skips sum inputs <<<"${lines[i]}"
        any_failed=$((any_failed + failed))
    done
    for i in "${!names[@]}"; do
        read -r passed failed skips sum inputs <<<"${lines[i]}"
        note=""
        ((${#names[@]} == 1)) || seconds=$sum
        ((inputs == 0)) || note="$inputs inputs run"
        ((skips == 0)) || note="${note:+$note; }$skips skipped"
        # A test step that failed without a failed test (ctest found none, or stopped) counts once.
        ((i > 0 || status == 0 || any_failed > 0)) || failed=1
        if ((failed == 0)); then
            record "${names[i]}" yes "$passed" 0 "$seconds" "$note"
        else
            record "${names[i]}" no "$passed" "$failed" "$seconds" "${note:+$note; }log: $shown"
        fi
    done
}

run_workflow windows "Windows build" "Windows tests"
run_workflow windows-gcc "g++ compile"
run_workflow windows-release "Release build"
run_workflow native "Native build" "Native tests" fuzz=Fuzzing

echo
echo "== Summary"
printf '%s\n' "${summary[@]}"
((${#skipped[@]} == 0)) || printf '%s\n' "${skipped[@]}"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0 && ${#skipped[@]} == 0))
