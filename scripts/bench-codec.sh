#!/usr/bin/env bash
# Builds the value-set codec benchmarks in a release tree without sanitizers
# (-O2, clang) and runs them: five repetitions, aggregates only. Extra arguments
# go to the benchmark binary (for example --benchmark_filter=Deserialize).
# Needs libbenchmark-dev and libmsgpack-dev. Not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench-codec}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTRELLAN_SANITIZE=OFF -DTRELLAN_FUZZ=OFF >/dev/null
cmake --build "$build" --target TavroCodecBench

# The codec must be measured as shipped: refuse a tree whose codec or benchmark
# is compiled or linked with a sanitizer.
if cmake --build "$build" -- -t commands bench/codec/TavroCodecBench | grep -q -- '-fsanitize'; then
    echo "bench-codec: the benchmark build carries sanitizer flags" >&2
    exit 1
fi

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bench/codec/TavroCodecBench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
