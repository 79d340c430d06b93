#!/usr/bin/env bash
# Builds the libFuzzer target with clang++ and runs it for a bounded time from
# the committed corpus. Fails on any crash, sanitizer finding or broken
# invariant, and shows the input that caused it.
# Usage: scripts/fuzz.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTESSARN_FUZZ=ON -DTESSARN_BUILD_TESTS=OFF \
    -DTESSARN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j4 --target ops_fuzzer

# New inputs go to a scratch folder; the committed corpus is only read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
build-fuzz/tests/fuzz/ops_fuzzer -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$scratch/" -print_final_stats=1 "$scratch" tests/fuzz/corpus \
    >"$scratch/log" 2>&1 || status=$?
grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|NEW_FUNC' "$scratch/log" | tail -40
if [ "$status" -ne 0 ]; then
    grep -E 'broken:|ERROR:|SUMMARY:' "$scratch/log" >&2 || true
    echo "the fuzzer failed with status $status; the input, in hex:" >&2
    for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
        [ -e "$artifact" ] && od -A d -t x1 "$artifact" | head -40 >&2
    done
    exit 1
fi
