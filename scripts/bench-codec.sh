#!/usr/bin/env bash
# Builds the value-set codec benchmarks natively in two release trees without
# sanitizers, one with clang and one with g++ (the host's compilers, not the
# cross compiler that builds the shipped DLL: clang 19 measures that build under
# Wine, scripts/bench-host.sh --only codec), both at -O2, and runs each: five
# repetitions, aggregates only. Each run's JSON goes to its tree (results.json)
# and is summarised as Markdown tables.
# Extra arguments go to both benchmark runs (for example --benchmark_filter=Deserialize).
# BENCH_BUILD_DIR (default build/bench-codec) holds the trees clang/ and gcc/,
# configured by the presets bench-codec-clang and bench-codec-gcc.
# BENCH_CPUS (for example 10-13) pins the benchmark runs to those CPUs with taskset.
# Needs libbenchmark-dev, libmsgpack-dev and libmsgpack-cxx-dev. Not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${BENCH_BUILD_DIR:-$root/build/bench-codec}
jobs=${BENCH_JOBS:-6}

configure_and_build() {
    local build=$1 compiler=$2
    cmake --preset "bench-codec-$compiler" -S "$root" -B "$build" >/dev/null
    cmake --build "$build" --target TavroCodecBench -j "$jobs"
    # The codec must be measured as shipped: refuse a tree whose codec or
    # benchmark is compiled or linked with a sanitizer.
    if cmake --build "$build" -- -t commands bench/codec/TavroCodecBench | grep -q -- '-fsanitize'; then
        echo "bench-codec: the benchmark build in $build carries sanitizer flags" >&2
        exit 1
    fi
}

for compiler in clang gcc; do
    configure_and_build "$builds/$compiler" "$compiler"
done

for compiler in clang gcc; do
    build=$builds/$compiler
    echo "== $compiler: machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg), CPUs ${BENCH_CPUS:-any}, $(date -u +%Y-%m-%dT%H:%MZ), commit $(git -C "$root" rev-parse --short HEAD)"
    ${BENCH_CPUS:+taskset -c "$BENCH_CPUS"} "$build/bench/codec/TavroCodecBench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out="$build/results.json" --benchmark_out_format=json "$@"
done
for compiler in clang gcc; do
    echo "== $compiler summary ($builds/$compiler/results.json)"
    python3 "$root/bench/codec/summarize.py" "$builds/$compiler/results.json"
done
