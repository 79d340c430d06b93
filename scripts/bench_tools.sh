#!/usr/bin/env bash
# Builds the helpers the whole-process comparisons need into build-bench/tools:
# peak (scripts/peak.c: a program's own time and peak memory from wait4) and
# duckdb_query (scripts/duckdb_query.c, against the libduckdb.so that DuckDB's
# npm package ships; npm installs it into build-bench/duckdb when missing).
# Where DuckDB cannot be had it says so on one line and goes on without it.
# Usage: scripts/bench_tools.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools=build-bench/tools
mkdir -p "$tools"
if [ ! -x "$tools/peak" ] || [ scripts/peak.c -nt "$tools/peak" ]; then
    cc -O2 -Wall -Wextra scripts/peak.c -o "$tools/peak"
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
            -L"$library_dir" -lduckdb -Wl,-rpath,"$library_dir"
    fi
else
    rm -f "$tools/duckdb_query"
    echo "DuckDB is not available (npm could not install @duckdb/node-api): comparisons go on without it"
fi
