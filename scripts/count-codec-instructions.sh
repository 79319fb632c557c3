#!/usr/bin/env bash
# Instructions per operation of the value-set codec and of msgpack-c, counted by
# callgrind (repeatable where wall time is not, on a shared machine). Uses the
# release trees that scripts/bench-codec.sh builds (BENCH_BUILD_DIR, default
# build/bench-codec, with clang/ and gcc/), building TavroCodecInstructions in
# each. Each figure is (instructions of 2N runs - those of N runs) / N, with
# collection limited to the loop, so that setup and start-up cancel out.
# Usage: scripts/count-codec-instructions.sh [N]   (default 1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${BENCH_BUILD_DIR:-$root/build/bench-codec}
runs=${1:-1000}

collected() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
        --toggle-collect='*RunOperation*' "$@" 2>&1 | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

echo "| compiler | set | tavro-read | msgpack-unpack | read ratio | tavro-write | msgpack-pack | write ratio |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for compiler in clang gcc; do
    build=$builds/$compiler
    if [[ ! -f "$build/build.ninja" ]]; then
        echo "missing $build: run scripts/bench-codec.sh first" >&2
        exit 2
    fi
    cmake --build "$build" --target TavroCodecInstructions -j "${BENCH_JOBS:-6}" >/dev/null
    binary=$build/bench/codec/TavroCodecInstructions
    for set in request status flat; do
        declare -A perOperation=()
        for operation in tavro-read msgpack-unpack tavro-write msgpack-pack; do
            once=$(collected "$binary" "$operation" "$set" "$runs")
            twice=$(collected "$binary" "$operation" "$set" $((2 * runs)))
            perOperation[$operation]=$(((twice - once) / runs))
        done
        awk -v compiler="$compiler" -v set="$set" -v read="${perOperation[tavro-read]}" \
            -v unpack="${perOperation[msgpack-unpack]}" -v write="${perOperation[tavro-write]}" \
            -v pack="${perOperation[msgpack-pack]}" 'BEGIN {
                printf "| %s | %s | %d | %d | %.2fx | %d | %d | %.2fx |\n",
                    compiler, set, read, unpack, read / unpack, write, pack, write / pack }'

    done
done
