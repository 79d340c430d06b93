#!/usr/bin/env bash
# Builds and runs the benchmarks, then regenerates docs/benchmarks.md and
# docs/benchmarks.svg from their results. Needs Google Benchmark, valgrind and
# python3 (standard library only: the plot is written as SVG directly), sqlite3
# and git (the chain walk's baseline is built from an earlier commit).
# Usage: scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARN_BUILD_BENCHMARKS=ON \
    -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j4
# The name table's lookups also as a project built with -O2 would build them.
cmake -S . -B build-bench-o2 -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTESSARN_BUILD_BENCHMARKS=ON -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench-o2 -j4 --target table_bench

results=build-bench/results
mkdir -p "$results"
run() { # name, then Google Benchmark options
    local name=$1
    shift
    echo "=== ${name}_bench"
    "$@" --benchmark_report_aggregates_only=true \
        --benchmark_out="$results/$name.json" --benchmark_out_format=json
}
for name in report memory; do
    run "$name" build-bench/bench/${name}_bench --benchmark_repetitions=3
done
# The ratios swing with the machine's load: more repetitions, interleaved, so
# that both sides of each ratio see the same conditions.
run tree build-bench/bench/tree_bench --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true
for build in build-bench build-bench-o2; do
    name=table$([ "$build" = build-bench-o2 ] && echo _o2 || true)
    run "$name" "$build/bench/table_bench" --benchmark_repetitions=9 --benchmark_min_time=0.1 \
        --benchmark_enable_random_interleaving=true
done
run chain build-bench/bench/chain_bench --benchmark_repetitions=3
run registry build-bench/bench/registry_bench

# The chain walk of the table before records held their key copy, built from
# that commit's sources with today's benchmark, for a side-by-side figure.
baseline=c60a804
before=build-bench/baseline
rm -rf "$before" && mkdir -p "$before/src"
for file in hashtable bst rain; do
    git show "$baseline:src/$file.h" >"$before/src/$file.h"
    git show "$baseline:src/$file.cpp" >"$before/src/$file.cpp"
done
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-bench/CMakeCache.txt)
"$compiler" -std=c++20 -O3 -DNDEBUG -I"$before/src" bench/chain_bench.cpp \
    "$before"/src/{hashtable,bst,rain}.cpp -lbenchmark_main -lbenchmark -lpthread -o "$before/chain_bench"
run chain_baseline "$before/chain_bench" --benchmark_repetitions=3

echo "=== tessarn-report against sqlite3"
python3 scripts/load_vs_sqlite.py build-bench/tessarn-report "$results/sqlite.json"

scripts/instruction_ratio.sh build-bench/tessarn | tee "$results/instructions.txt"

{
    echo "cpu: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p'), $(nproc) cores"
    echo "memory: $(free -g | awk '/^Mem:/ { print $2 }') GiB"
    echo "system: $(uname -sr)"
    echo "compiler: $("$compiler" --version | head -1), Release build (-O3)"
} >"$results/machine.txt"

python3 scripts/bench_report.py "$results" docs
echo "wrote docs/benchmarks.md and docs/benchmarks.svg"
