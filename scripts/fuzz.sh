#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for a bounded time
# from its committed corpus: ops_fuzzer over the library's public API,
# csv_fuzzer over tessarn-report's station file reader. Fails on any crash,
# sanitizer finding or broken invariant, and shows the input that caused it.
# Usage: scripts/fuzz.sh [seconds for each, default 60] [fuzzer...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(ops_fuzzer csv_fuzzer)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTESSARN_FUZZ=ON -DTESSARN_BUILD_TESTS=OFF \
    -DTESSARN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j4 --target "${fuzzers[@]}"

run_fuzzer() {
    local fuzzer=$1 corpus=tests/fuzz/${1%_fuzzer}_corpus
    # New inputs go to a scratch folder; the committed corpus is only read.
    local scratch status=0
    scratch=$(mktemp -d)
    echo "=== $fuzzer, $seconds s"
    "build-fuzz/tests/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=4096 \
        -artifact_prefix="$scratch/" -print_final_stats=1 "$scratch" "$corpus" \
        >"$scratch/log" 2>&1 || status=$?
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|NEW_FUNC' "$scratch/log" | tail -20
    if [ "$status" -ne 0 ]; then
        grep -E 'broken:|ERROR:|SUMMARY:' "$scratch/log" >&2 || true
        echo "$fuzzer failed with status $status; the input, in hex:" >&2
        for artifact in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
            [ -e "$artifact" ] && od -A d -t x1 "$artifact" | head -40 >&2
        done
    fi
    rm -rf "$scratch"
    return "$status"
}

for fuzzer in "${fuzzers[@]}"; do
    run_fuzzer "$fuzzer"
done
