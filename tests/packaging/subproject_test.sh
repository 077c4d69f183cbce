#!/usr/bin/env bash
# The driver's tree added by a parent project that asks for C++17 and
# contracting floating-point flags, cross-built for 64-bit ARM, whose
# compilers fuse multiply-adds when allowed: the driver builds, carries no
# fused multiply-add, and the parent's program reads as every consumer does.
#
#   tests/packaging/subproject_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
cross=aarch64-linux-gnu
for tool in "$cross-g++" "$cross-gcc" "$cross-objdump" qemu-aarch64; do
    command -v "$tool" >/dev/null || { echo "$tool not found (make test installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-parent.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "subproject_test: $*" >&2
    exit 1
}

cmake -S "$source_dir/tests/packaging/parent" -B "$work/build" -DBME68X_SOURCE_DIR="$source_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-toolchain.cmake" >"$work/log" 2>&1 &&
    cmake --build "$work/build" >>"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the build failed"; }

lib=$(find "$work/build" -name libbme68x.a -print -quit)
[ -n "$lib" ] || fail "libbme68x.a not built"
if "$cross-objdump" -d "$lib" | grep -E '\s(fmadd|fmsub|fnmadd|fnmsub)\s'; then
    fail "fused multiply-add in the driver under the parent's flags"
fi
out=$(qemu-aarch64 -L /usr/$cross "$work/build/consumer") || fail "the parent's program failed"
expected="1, 22.50, 101325.05, 45.00, 55551.47, 0xb0"
grep -qxF "$expected" <<<"${out//$'\r'/}" || fail "the parent's program printed: $out"
echo "driver built under a C++17 parent with -ffp-contract=fast: no fused multiply-add, $expected"
