#!/usr/bin/env bash
# Builds the helpers the whole-process comparisons need into build-bench/tools:
# peak (scripts/peak.c: a program's own time and peak memory from wait4),
# fresh_pages (scripts/fresh_pages.c: what the machine charges for fresh memory),
# parse_floor (scripts/parse_floor.cpp: the file mapped, split and parsed, the
# least any program does), and duckdb_query (scripts/duckdb_query.c, against
# the libduckdb.so that DuckDB's npm package ships; npm installs it into
# build-bench/duckdb when missing). polars comes from npm too, pinned (newer
# releases are not served for this platform), into build-bench/polars, for
# scripts/polars_query.js. Where a peer cannot be had it says so on one line
# and goes on without it.
# Usage: scripts/bench_tools.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools=build-bench/tools
mkdir -p "$tools"
if [ ! -x "$tools/peak" ] || [ scripts/peak.c -nt "$tools/peak" ]; then
    cc -O2 -Wall -Wextra scripts/peak.c -o "$tools/peak"
fi
if [ ! -x "$tools/fresh_pages" ] || [ scripts/fresh_pages.c -nt "$tools/fresh_pages" ]; then
    cc -O2 -Wall -Wextra scripts/fresh_pages.c -o "$tools/fresh_pages"
fi
if [ ! -x "$tools/parse_floor" ] || [ scripts/parse_floor.cpp -nt "$tools/parse_floor" ]; then
    c++ -std=c++20 -O3 -DNDEBUG -Wall -Wextra scripts/parse_floor.cpp -o "$tools/parse_floor"
fi

duckdb_dir=build-bench/duckdb
library_dir=$duckdb_dir/node_modules/@duckdb/node-bindings-linux-x64
if [ ! -f "$library_dir/libduckdb.so" ] && command -v npm >/dev/null; then
    mkdir -p "$duckdb_dir"
    (cd "$duckdb_dir" && npm install --no-save --no-audit --no-fund --silent @duckdb/node-api \
        >/dev/null 2>&1) || true
fi
if [ -f "$library_dir/libduckdb.so" ]; then
    if [ ! -x "$tools/duckdb_query" ] || [ scripts/duckdb_query.c -nt "$tools/duckdb_query" ]; then
        library_dir=$(realpath "$library_dir")
        cc -O2 -Wall -Wextra scripts/duckdb_query.c -o "$tools/duckdb_query" \
            -L"$library_dir" -lduckdb -Wl,-rpath,"$library_dir" -lm
    fi
else
    rm -f "$tools/duckdb_query"
    echo "DuckDB is not available (npm could not install @duckdb/node-api): comparisons go on without it"
fi

polars_dir=build-bench/polars
polars_version=0.25.2
if ! grep -qs "\"version\": \"$polars_version\"" "$polars_dir/node_modules/nodejs-polars/package.json" &&
    command -v npm >/dev/null; then
    mkdir -p "$polars_dir"
    (cd "$polars_dir" && npm i -E --no-save --no-audit --no-fund --silent "nodejs-polars@$polars_version" \
        "nodejs-polars-linux-x64-gnu@$polars_version" >/dev/null 2>&1) || true
fi
if ! NODE_PATH="$polars_dir/node_modules" node scripts/polars_query.js --version >/dev/null 2>&1; then
    echo "polars is not available (npm could not install nodejs-polars@$polars_version): comparisons go on without it"
fi
