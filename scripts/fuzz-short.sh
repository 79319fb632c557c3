#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, starting from a copy of the
# committed seed corpus (new inputs go to the copy, never into the repository).
# Usage: scripts/fuzz-short.sh BUILD_DIR [SECONDS]   (default 60 seconds per target)
# Exits non-zero when a target crashes; crash inputs are kept under BUILD_DIR/fuzz-artifacts/.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=${2:-60}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work_dir=$(mktemp -d)
trap 'rm -rf "$work_dir"' EXIT
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"

status=0
for target in value_set message; do
    binary="$build_dir/fuzz/fuzz_$target"
    if [[ ! -x "$binary" ]]; then
        echo "missing $binary (configure with clang and TRELLAN_FUZZ=ON)" >&2
        exit 2
    fi
    corpus="$work_dir/$target"
    mkdir -p "$corpus"
    cp "$source_dir/fuzz/corpus/$target/." "$corpus/" -R
    echo "== fuzz_$target for ${seconds}s"
    if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/${target}-" "$corpus"; then
        echo "fuzz_$target FAILED; inputs in $artifacts" >&2
        status=1
    fi
done
exit $status
