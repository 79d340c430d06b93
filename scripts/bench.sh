#!/usr/bin/env bash
# Builds and runs the benchmarks, then regenerates docs/benchmarks.md and
# docs/benchmarks.svg from their results. Needs Google Benchmark, valgrind and
# python3 (standard library only: the plot is written as SVG directly).
# Usage: scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARN_BUILD_BENCHMARKS=ON \
    -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j4

results=build-bench/results
mkdir -p "$results"
for name in tree table report memory; do
    echo "=== ${name}_bench"
    build-bench/bench/${name}_bench --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true \
        --benchmark_out="$results/$name.json" --benchmark_out_format=json
done

scripts/instruction_ratio.sh build-bench/tessarn | tee "$results/instructions.txt"

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-bench/CMakeCache.txt)
{
    echo "cpu: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p'), $(nproc) cores"
    echo "memory: $(free -g | awk '/^Mem:/ { print $2 }') GiB"
    echo "system: $(uname -sr)"
    echo "compiler: $("$compiler" --version | head -1), Release build (-O3)"
} >"$results/machine.txt"

python3 scripts/bench_report.py "$results" docs
echo "wrote docs/benchmarks.md and docs/benchmarks.svg"
