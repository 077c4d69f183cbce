#!/usr/bin/env bash
# Builds the consumer against a driver installed under PREFIX, with
# find_package and with pkg-config (or only the ways named), and runs each
# build: it must print the reading of its scripted chip. Fails when a build
# or a run fails (pkg-config missing among them).
# The way `subproject` takes the driver's source tree BME68X_SOURCE_DIR
# into the consumer's build instead (PREFIX is then not used).
#
#   tests/packaging/consumer/check.sh PREFIX WORK_DIR [cmake] [pkg-config] [subproject]
#
# CXX, CXXFLAGS, CC and CFLAGS choose the compilers and their flags; for a target other
# than the build machine, CMAKE_TOOLCHAIN_FILE is the toolchain and
# BME68X_LAUNCHER the emulator that runs the program.
set -euo pipefail

prefix=$(cd "$1" && pwd)
work=$2
shift 2
ways=("$@")
[ $# -gt 0 ] || ways=(cmake pkg-config)
here=$(cd "$(dirname "$0")" && pwd)
expected="1, 22.50, 101325.05, 45.00, 55551.47, 0xb0"
read -ra launcher <<<"${BME68X_LAUNCHER:-}"
mkdir -p "$work"

run_consumer() {
    local way=$1 program=$2 out
    out=$("${launcher[@]}" "$program") || { echo "consumer ($way): exit status $?" >&2; return 1; }
    if ! grep -qxF "$expected" <<<"${out//$'\r'/}"; then
        echo "consumer ($way) printed, instead of \"$expected\":" >&2
        echo "$out" >&2
        return 1
    fi
    echo "consumer ($way): $expected"
}

with_cmake() {
    local build=$work/cmake-build args=()
    rm -rf "$build"
    args=(-DCMAKE_CXX_COMPILER="${CXX:-c++}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}"
        -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_C_FLAGS="${CFLAGS:-}")
    if [ -n "${CMAKE_TOOLCHAIN_FILE:-}" ]; then
        # A toolchain confines package searches to the target's root, so
        # the package directory is given as it is.
        local dir config_dir=
        for dir in "$prefix"/lib/cmake/bme68x "$prefix"/lib/*/cmake/bme68x; do
            [ -d "$dir" ] && config_dir=${config_dir:-$dir}
        done
        args+=(-DCMAKE_TOOLCHAIN_FILE="$CMAKE_TOOLCHAIN_FILE" -Dbme68x_DIR="$config_dir")
    else
        args+=(-DCMAKE_PREFIX_PATH="$prefix")
    fi
    cmake -S "$here" -B "$build" "${args[@]}" >"$work/cmake.log" 2>&1 &&
        cmake --build "$build" >>"$work/cmake.log" 2>&1 ||
        { cat "$work/cmake.log" >&2; return 1; }
    # A driver installed elsewhere on the machine must not stand in for this one.
    grep -q "^bme68x_DIR:[A-Z]*=$prefix/" "$build/CMakeCache.txt" ||
        { echo "consumer (cmake): found the driver outside $prefix" >&2; return 1; }
    run_consumer cmake "$build/consumer" && run_consumer "cmake, C" "$build/consumer_c"
}

as_subproject() {
    local build=$work/subproject-build
    rm -rf "$build"
    cmake -S "$here" -B "$build" -DBME68X_SOURCE_DIR="$BME68X_SOURCE_DIR" \
        -DCMAKE_CXX_COMPILER="${CXX:-c++}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
        -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_C_FLAGS="${CFLAGS:-}" \
        ${CMAKE_TOOLCHAIN_FILE:+-DCMAKE_TOOLCHAIN_FILE="$CMAKE_TOOLCHAIN_FILE"} \
        >"$work/subproject.log" 2>&1 &&
        cmake --build "$build" >>"$work/subproject.log" 2>&1 ||
        { cat "$work/subproject.log" >&2; return 1; }
    run_consumer subproject "$build/consumer" && run_consumer "subproject, C" "$build/consumer_c"
}

with_pkg_config() {
    local flags pc_dirs
    pc_dirs=$(printf '%s:' "$prefix"/lib/pkgconfig "$prefix"/lib/*/pkgconfig)
    flags=$(PKG_CONFIG_LIBDIR=$pc_dirs PKG_CONFIG_PATH='' pkg-config --cflags --libs bme68x) || return 1
    # shellcheck disable=SC2086 # the flags are words
    # shellcheck disable=SC2086
    "${CXX:-c++}" -std=c++11 -Wall -Wextra -Werror ${CXXFLAGS:-} "$here/consumer.cpp" $flags \
        -o "$work/consumer-pc" || return 1
    # shellcheck disable=SC2086
    "${CC:-cc}" -std=c99 -Wall -Wextra -Werror ${CFLAGS:-} "$here/consumer.c" $flags \
        -o "$work/consumer-pc-c" || return 1
    run_consumer pkg-config "$work/consumer-pc" && run_consumer "pkg-config, C" "$work/consumer-pc-c"
}

status=0
for way in "${ways[@]}"; do
    case $way in
    cmake) with_cmake || status=1 ;;
    subproject) as_subproject || status=1 ;;
    pkg-config)
        if ! command -v pkg-config >/dev/null; then
            echo "pkg-config not found (Debian's pkg-config): the pkg-config build cannot be tried"
            status=1
        else
            with_pkg_config || status=1
        fi
        ;;
    *) echo "check.sh: unknown way '$way'" >&2; exit 2 ;;
    esac
done
exit $status
