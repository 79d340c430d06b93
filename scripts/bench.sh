#!/usr/bin/env bash
# Builds and runs the benchmarks, then regenerates docs/benchmarks.md and
# docs/benchmarks.svg from their results. Needs Google Benchmark, absl and
# boost (the lookups' peers), valgrind, sqlite3, python3 (standard library
# only: the plot is written as SVG directly) and git (the chain walk's baseline
# is built from an earlier commit); installs the Debian packages that are
# missing, and DuckDB's and polars' engines from npm (without them the
# comparisons go on). Takes about twenty minutes; the station files (up to
# 10^7 rows, about 230 MB each) are written once into build-bench/data.
# Usage: scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# Other work on the machine moves every timing: its load is kept with the results.
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

packages=(cmake g++ libbenchmark-dev libabsl-dev libboost1.81-dev sqlite3 valgrind python3 libgtest-dev
    python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pandas python3-dask python3-distributed)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "=== installing ${missing[*]}"
    apt-get update -qq && apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARN_BUILD_BENCHMARKS=ON \
    -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j4
# The name table's lookups also as a project built with -O2 would build them.
cmake -S . -B build-bench-o2 -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DTESSARN_BUILD_BENCHMARKS=ON -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench-o2 -j4 --target table_bench

results=build-bench/results
rm -rf "$results" && mkdir -p "$results"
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
# The -O2 build gets five: its figures only check that the lookups do not
# depend on -O3, and the whole run is to stay under twenty minutes.
for build in build-bench build-bench-o2; do
    name=table$([ "$build" = build-bench-o2 ] && echo _o2 || true)
    run "$name" "$build/bench/table_bench" --benchmark_repetitions=$([ "$name" = table ] && echo 9 || echo 5) \
        --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true
done
run chain build-bench/bench/chain_bench --benchmark_repetitions=3
run registry build-bench/bench/registry_bench
# Lookups in tables of 10^5 to 10^7 keys against the hash maps a user would
# pick, interleaved (a table is built again whenever its size or shape
# changes) and repeated five times: this machine's speed swings by half for
# seconds at a time, and the median of three let one swing decide.
run table_scale build-bench/bench/table_scale_bench --benchmark_repetitions=5 --benchmark_min_time=0.1 \
    --benchmark_enable_random_interleaving=true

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

# The peak of 365 registries built one after another against one's, each
# count of days in a child process of its own (the test prints the peaks), and
# the Python module: a build of its own, as the module's library is
# position-independent and the programs measured above are not.
cmake -S . -B build-bench-tests -DCMAKE_BUILD_TYPE=Release -DTESSARN_BUILD_TESTS=ON \
    -DTESSARN_BUILD_PYTHON=ON >/dev/null
cmake --build build-bench-tests -j4 --target rebuild_memory_test tessarn_python
echo "=== rebuild peaks"
build-bench-tests/tests/rebuild_memory_test --gtest_filter='RebuildMemory.*' | tee "$results/rebuild_peak.txt"

scripts/bench_tools.sh
echo "=== fresh pages"
build-bench/tools/fresh_pages | tee "$results/fresh_pages.json"
# Whole processes, each program's own time and peak from wait4: the same load
# and report against sqlite3, DuckDB and polars, a year reported by date, then
# answers of different sizes. Fewer repetitions where one run takes seconds;
# sqlite3 stops at 10^6, but for the year.
compare() { # name, then load_compare.py options
    local name=$1
    shift
    echo "=== whole process: $name"
    # A failed comparison leaves its rows out (the report then says "not measured")
    # instead of ending the whole run.
    python3 scripts/load_compare.py --report build-bench/tessarn-report \
        --json "$results/load-$name.json" "$@" || echo "=== whole process: $name failed, left out"
}
compare 1e5 --stations 100000 --shapes random,sorted,day --runs 7
compare 1e6 --stations 1000000 --shapes random,day,skewed --runs 5 --one-thread-too
# Seven at 10^7: the targets against polars and the parse floor are ratios of
# runs of a fraction of a second.
compare 1e7 --stations 10000000 --shapes random,day,skewed --runs 7 --one-thread-too
compare fine --stations 1000000,10000000 --shapes fine --runs 5 --one-thread-too
compare year --cases year --runs 3
compare dry-1e5 --cases dry --stations 100000 --runs 5 --instructions
compare dry-1e6 --cases dry --stations 1000000 --runs 5
compare all --cases all --stations 1000000 --runs 5
compare wide --cases wide --runs 3

scripts/instruction_ratio.sh build-bench/tessarn | tee "$results/instructions.txt"

# The Python module against pandas, tessarn-report and itself on Dask; a failure
# leaves its figures out ("not measured") instead of ending the run.
echo "=== python_bench"
/usr/bin/python3 scripts/python_bench.py --module build-bench-tests/python --report build-bench/tessarn-report \
    >"$results/python.json" || { echo "=== python_bench failed, left out"; rm -f "$results/python.json"; }

{
    echo "cpu: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p'), $(nproc) cores"
    echo "memory: $(free -g | awk '/^Mem:/ { print $2 }') GiB"
    echo "system: $(uname -sr)"
    echo "load average (1, 5, 15 minutes): $load_at_start at the start of the run, $(cut -d' ' -f1-3 /proc/loadavg) at its end"
    echo "compiler: $("$compiler" --version | head -1), Release build (-O3)"
    echo "sqlite3: $(sqlite3 --version | cut -d' ' -f1)"
    if [ -x build-bench/tools/duckdb_query ]; then
        echo "duckdb: $(build-bench/tools/duckdb_query --version), the libduckdb.so of its npm package"
    fi
    if polars=$(NODE_PATH=build-bench/polars/node_modules node scripts/polars_query.js --version 2>/dev/null); then
        echo "polars: $polars (its Rust engine, prebuilt for linux-x64-gnu), on Node.js $(node --version)"
    fi
} >"$results/machine.txt"

python3 scripts/bench_report.py "$results" docs README.md
echo "wrote docs/benchmarks.md, docs/benchmarks.svg and the README's table of costs"
