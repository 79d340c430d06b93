#!/usr/bin/env bash
# Counts the instructions of the whole demonstration process (start-up
# included) under callgrind and compares them with the floor: a C program that
# only prints the same three lines. Fails when the ratio exceeds the limit.
# Usage: scripts/instruction_ratio.sh path/to/tessarn [limit, default 1.10]
set -euo pipefail

program=$1
limit=${2:-1.10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/floor" "$(dirname "$0")/print_floor.c"

instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$1" \
        2>"$work/log" >"$work/out"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log"
}

floor=$(instructions "$work/floor")
ours=$(instructions "$program")
if ! cmp -s "$work/out" <("$work/floor"); then
    echo "the program's output differs from the floor's" >&2
    exit 1
fi
ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.4f", a / b }')
echo "instructions: tessarn $ours, floor $floor, ratio $ratio (limit $limit)"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'
