#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a C and a C++ consumer
# against it with find_package(tessarn), runs them and checks their output.
# Usage: scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
test -x "$prefix/usr/bin/tessarn"

check() {
    local language=$1 flags=$2 program=$3 expected=$4
    cmake -S "tests/consumers/$language" -B "$prefix/build-$language" \
        -DCMAKE_PREFIX_PATH="$prefix/usr" "-D$flags=-Wall -Wextra -Werror" >/dev/null
    cmake --build "$prefix/build-$language" >/dev/null
    local output
    output=$("$prefix/build-$language/$program")
    if [ "$output" != "$expected" ]; then
        printf 'the %s consumer printed:\n%s\nexpected:\n%s\n' "$language" "$output" "$expected" >&2
        exit 1
    fi
    echo "the $language consumer builds against the installed package and runs"
}

check c CMAKE_C_FLAGS c_consumer $'North: amount of rain 10.5\nSimilar stations (range: 1)\n    South: amount of rain 11'
check cpp CMAKE_CXX_FLAGS cpp_consumer $'successor of low: high\nWest: amount of rain 3.5\nSimilar stations (range: 0.5)\n    East: amount of rain 3'
