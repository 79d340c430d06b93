#!/usr/bin/env bash
# Builds the consumers in tests/consumers/ every way a user can reach the
# library, runs them and checks their output:
#   - find_package(tessarn) against the static build installed in a temporary prefix (C, C++);
#   - a plain compiler command line with pkg-config against the same prefix;
#   - add_subdirectory of the source tree, which builds the library alone;
#   - the shared library (BUILD_SHARED_LIBS=ON), whose exports are only the public names,
#     through find_package and through pkg-config, and the test suite beside it;
#   - the Python module, which exports its init function alone, installed offline both ways:
#     pip into a venv with the system's site packages, and cmake --install --component python
#     into the interpreter's platlib (here under DESTDIR).
# Usage: scripts/check_install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c_expected=$'North: amount of rain 10.5\nSimilar stations (range: 1)\n    South: amount of rain 11'
cpp_expected=$'successor of low: high\nWest: amount of rain 3.5\nSimilar stations (range: 0.5)\n    East: amount of rain 3'

expect_output() {
    local what=$1 program=$2 expected=$3 output
    output=$("$program")
    if [ "$output" != "$expected" ]; then
        printf '%s printed:\n%s\nexpected:\n%s\n' "$what" "$output" "$expected" >&2
        exit 1
    fi
    echo "ok: $what"
}

# A CMake consumer of tests/consumers/$1 against the package under prefix $2.
cmake_consumer() {
    local language=$1 prefix=$2 flags=$3 dir="$work/build-$1-$(basename "$2")"
    cmake -S "tests/consumers/$language" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
        "-D$flags=-Wall -Wextra -Werror" >/dev/null
    cmake --build "$dir" >/dev/null
    printf '%s\n' "$dir/${language}_consumer"
}

# The C consumer built by one compiler command line with pkg-config's flags.
pkg_config_consumer() {
    local prefix=$1 output=$2 pc_dir
    pc_dir=$(dirname "$(find "$prefix" -name tessarn.pc)")
    # shellcheck disable=SC2046 # pkg-config's output is a list of flags
    cc -Wall -Wextra -Werror -o "$output" tests/consumers/c/main.c \
        $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs tessarn)
    printf '%s\n' "$output"
}

static_prefix=$work/static
cmake --install "$build" --prefix "$static_prefix" >/dev/null
test -x "$static_prefix/bin/tessarn"
test -x "$static_prefix/bin/tessarn-report" || { echo "tessarn-report is not installed" >&2; exit 1; }
test -f "$static_prefix/share/man/man1/tessarn-report.1" ||
    { echo "the manual of tessarn-report is not installed" >&2; exit 1; }
expect_output "C consumer, find_package" "$(cmake_consumer c "$static_prefix" CMAKE_C_FLAGS)" "$c_expected"
expect_output "C++ consumer, find_package" "$(cmake_consumer cpp "$static_prefix" CMAKE_CXX_FLAGS)" "$cpp_expected"
expect_output "C consumer, pkg-config" "$(pkg_config_consumer "$static_prefix" "$work/c_pkg_config")" "$c_expected"

cmake -S tests/consumers/subproject -B "$work/build-subproject" -DTESSARN_SOURCE_DIR="$source" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/build-subproject" -j4 >/dev/null
expect_output "C consumer, add_subdirectory" "$work/build-subproject/c_consumer" "$c_expected"
for program in tessarn tessarn-report main.o; do
    if [ -e "$work/build-subproject/tessarn/$program" ]; then
        echo "as a subproject, tessarn built $program unasked" >&2
        exit 1
    fi
done
if cmake --install "$work/build-subproject" --prefix "$work/subproject-prefix" >/dev/null 2>&1 &&
    [ -n "$(find "$work/subproject-prefix" -name 'libtessarn*' 2>/dev/null)" ]; then
    echo "as a subproject, tessarn installed itself unasked" >&2
    exit 1
fi
echo "ok: as a subproject, only the library is built and nothing is installed"

# The Python module answers a similar() as the README's quick start does.
python_expected=$'Bala 12.5 Lake Vyrnwy -0.7\nBala 12.5 Capel Curig 0.5'
# The answer of interpreter $2, which must import the module from under $3; $1 names the route.
expect_python_answer() {
    local what=$1 output
    output=$(cd "$work" && "$2" -c '
import sys, pandas as pd, tessarn
assert tessarn.__file__.startswith(sys.argv[1]), tessarn.__file__
frame = pd.DataFrame({"name": ["Bala", "Capel Curig", "Lake Vyrnwy"], "rain_mm": [12.5, 13, 11.8]})
for row in tessarn.similar(frame, name="name", amount="rain_mm", queries=["Bala"]).itertuples():
    print(row.query, row.query_amount, row.name, row.difference)' "$3")
    if [ "$output" != "$python_expected" ]; then
        printf '%s printed:\n%s\nexpected:\n%s\n' "$what" "$output" "$python_expected" >&2
        exit 1
    fi
    echo "ok: $what"
}

check_python_module() {
    local module platlib venv=$work/venv
    module=$(find "$build/python/tessarn" -name '_tessarn*.so' 2>/dev/null | head -1)
    if [ -z "$module" ]; then
        if /usr/bin/python3 -c 'import pybind11, numpy' 2>/dev/null; then
            echo "pybind11 and numpy are here, but $build has no Python module" >&2
            exit 1
        fi
        echo "skipped: the Python module (no pybind11 or numpy)"
        return
    fi
    if [ -n "$(find "$static_prefix" -name '_tessarn*')" ]; then
        echo "a plain install installed the Python module" >&2
        exit 1
    fi
    local exported
    exported=$(nm -D --defined-only "$module" | awk '{ print $3 }')
    if [ "$exported" != "PyInit__tessarn" ]; then
        printf 'the Python module exports more than its init function:\n%s\n' "$exported" >&2
        exit 1
    fi
    echo "ok: the Python module exports PyInit__tessarn alone"

    /usr/bin/python3 -m venv --system-site-packages "$venv"
    "$venv/bin/pip" install --quiet --no-index --no-build-isolation "$source" >"$work/pip.log" 2>&1 ||
        { cat "$work/pip.log" >&2; echo "pip could not install the module offline" >&2; exit 1; }
    expect_python_answer "Python module, venv and pip" "$venv/bin/python" "$venv"

    platlib=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
    DESTDIR=$work/destdir cmake --install "$build" --component python >/dev/null
    PYTHONPATH=$work/destdir$platlib expect_python_answer \
        "Python module, cmake --install --component python" /usr/bin/python3 "$work/destdir$platlib"
}
check_python_module

shared_build=$work/build-shared shared_prefix=$work/shared
cmake -S . -B "$shared_build" -DBUILD_SHARED_LIBS=ON -DTESSARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$shared_build" -j4 >/dev/null
cmake --install "$shared_build" --prefix "$shared_prefix" >/dev/null
library=$(find "$shared_prefix" -name 'libtessarn.so.*.*' | head -1)
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
public=$(sed -n '/global:/,/local:/p' cmake/tessarn.map | tr -s ' ;' '\n\n' |
    grep -E '^[A-Za-z_]+$' | sort)
if [ "$exported" != "$public" ]; then
    printf 'libtessarn.so exports:\n%s\nexpected the public names:\n%s\n' "$exported" "$public" >&2
    exit 1
fi
echo "ok: libtessarn.so exports the public names alone ($(wc -l <<<"$exported"))"
expect_output "installed tessarn, shared library" "$shared_prefix/bin/tessarn" \
    $'Station_B: amount of rain 150.13\nSimilar stations (range: 5)\n    Station_A: amount of rain 149.3'
shared_consumer=$(cmake_consumer c "$shared_prefix" CMAKE_C_FLAGS)
ldd "$shared_consumer" | grep -q "$shared_prefix" ||
    { echo "the shared consumer does not load the installed libtessarn.so" >&2; exit 1; }
expect_output "C consumer, shared library, find_package" "$shared_consumer" "$c_expected"
pkg_config_consumer "$shared_prefix" "$work/c_shared_pkg_config" >/dev/null
LD_LIBRARY_PATH=$(dirname "$library") expect_output "C consumer, shared library, pkg-config" \
    "$work/c_shared_pkg_config" "$c_expected"
# The suite beside the shared library: the tests link a static copy of the
# modules (their checkers need hooks the shared library does not export), the
# programs they start load the shared one.
cmake -S . -B "$shared_build" -DTESSARN_BUILD_TESTS=ON >/dev/null
cmake --build "$shared_build" -j8 >/dev/null
ctest --test-dir "$shared_build" -j8 --output-on-failure >"$work/shared-tests.log" 2>&1 ||
    { cat "$work/shared-tests.log" >&2; echo "the tests fail in a shared build" >&2; exit 1; }
echo "ok: the tests pass in a shared build ($(grep -o 'out of [0-9]*' "$work/shared-tests.log" | grep -o '[0-9]*') tests)"
