#!/usr/bin/env bash
# One whole-process comparison: builds the helpers if needed, then runs
# scripts/load_compare.py with the given options (--help lists them), e.g.
#   scripts/compare.sh --report build/tessarn-report --stations 1000000 --shapes day
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bench_tools.sh
exec python3 scripts/load_compare.py "$@"
