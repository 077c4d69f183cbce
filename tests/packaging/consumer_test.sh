#!/usr/bin/env bash
# The driver as others get it: the build's dev install staged in a scratch
# prefix (for the simulated board, the whole install), and the consumer built against it with find_package and with
# pkg-config, and built with the source tree as its subproject; then the
# same install without its header, without its CMake package and without its
# pkg-config file, against which the builds must fail.
#
#   tests/packaging/consumer_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
export BME68X_SOURCE_DIR=$2
check=$(cd "$(dirname "$0")" && pwd)/consumer/check.sh
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "consumer_test: $*" >&2
    exit 1
}

cmake --install "$build" --component dev --prefix "$work/stage" >/dev/null

# Programs on the simulated board read no sensor: its whole install is the
# driver, as the dev component has it.
if grep -qx 'BME68X_BOARD:STRING=sim' "$build/CMakeCache.txt"; then
    cmake --install "$build" --prefix "$work/whole" >/dev/null
    whole=$(cd "$work/whole" && find . -type f | sort)
    dev=$(cd "$work/stage" && find . -type f | sort)
    [ "$whole" = "$dev" ] || fail "a simulated build installs more than the driver: $whole"
fi
status=0
bash "$check" "$work/stage" "$work/good" cmake pkg-config subproject || status=$?
[ $status -eq 0 ] || fail "the consumer does not build against the install"

# Each broken install, the file it lacks, and the ways that must fail on it.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
broken_installs=(
    "no-header|include/bme68x.hpp|cmake pkg-config"
    "no-c-header|include/bme68x.h|cmake pkg-config"
    "no-cmake-package|$libdir/cmake/bme68x|cmake"
    "no-pkg-config-file|$libdir/pkgconfig/bme68x.pc|pkg-config"
)
for entry in "${broken_installs[@]}"; do
    IFS='|' read -r name missing ways <<<"$entry"
    cp -a "$work/stage" "$work/$name"
    [ -e "$work/$name/$missing" ] || fail "the install has no $missing"
    rm -r "${work:?}/$name/$missing"
    for way in $ways; do
        rc=0
        bash "$check" "$work/$name" "$work/$name-$way" "$way" >/dev/null 2>&1 || rc=$?
        [ $rc -ne 0 ] || fail "the $way build works without $missing"
        echo "without $missing the $way build fails, as it must"
    done
done
exit $status
