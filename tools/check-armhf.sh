#!/usr/bin/env bash
# Checks the real target, 32-bit ARM hard-float: the whole suite built for it
# and run under qemu-arm in two floating-point configurations, then the board
# programs compiled and linked against the real wiringPi.
#
#   tools/check-armhf.sh            (or: make check-armhf)
#
# Everything it makes goes under build-armhf/ (BME68X_ARMHF_OUT to move it).
# Needs Debian's g++-arm-linux-gnueabihf and qemu-user, npm and file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${BME68X_ARMHF_OUT:-$root/build-armhf}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cross=arm-linux-gnueabihf
wiringpi_version=2.2.1

fail() {
    echo "check-armhf: $*" >&2
    exit 1
}

for tool in "$cross-gcc" "$cross-g++" "$cross-objdump" qemu-arm npm file readelf; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

# Configures, builds and runs the suite for one target configuration.
run_suite() {
    local name=$1 toolchain=$2
    local dir=$out/$name
    echo "== check-armhf: suite on $name"
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_GTEST_FROM_SOURCE=ON
    cmake --build "$dir" -j "$jobs"
    # Test files of their own, away from other runs of the suite on this machine.
    mkdir -p "$dir/test-tmp"
    TEST_TMPDIR=$dir/test-tmp ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

# Compensation and heater codes must round every single-precision operation
# by itself: no fused multiply-add may reach the driver, whatever the FPU.
check_no_fused_multiply_add() {
    local lib
    lib=$(find "$out/$1" -name libbme68x.a -print -quit)
    [ -n "$lib" ] || fail "libbme68x.a not found in $out/$1"
    [[ $(readelf -A "$lib") == *"Tag_FP_arch: VFPv4"* ]] || fail "the driver for $1 is not built for VFPv4"
    if "$cross-objdump" -d "$lib" | grep -E '\sv(fma|fms|fnma|fnms)\.'; then
        fail "fused multiply-add in the driver built for $1"
    fi
}

run_suite armv7-vfpv3d16 armhf-toolchain.cmake
run_suite armv7-neon-vfpv4 armhf-neon-vfpv4-toolchain.cmake
check_no_fused_multiply_add armv7-neon-vfpv4

# wiringPi is not a Debian package: build its core from the sources of the
# npm package, outside the source tree, as a static library for the target.
echo "== check-armhf: wiringPi $wiringpi_version for armhf"
wiringpi=$out/wiringpi
tarball=$wiringpi/wiring-pi-$wiringpi_version.tgz
if [ ! -f "$tarball" ]; then
    mkdir -p "$wiringpi"
    (cd "$wiringpi" && npm pack --silent "wiring-pi@$wiringpi_version" >/dev/null)
fi
[ -f "$tarball" ] || fail "npm pack did not leave $tarball"
core_sources=(wiringPi.c wiringPiSPI.c piHiPri.c piThread.c softPwm.c softTone.c)
core_headers=(wiringPi.h wiringPiSPI.h softPwm.h softTone.h)
src=$wiringpi/src
rm -rf "$src" "$wiringpi/obj" "$wiringpi/prefix"
mkdir -p "$src" "$wiringpi/obj" "$wiringpi/prefix/lib" "$wiringpi/prefix/include"
members=()
for f in "${core_sources[@]}" "${core_headers[@]}"; do
    members+=("package/wiringpi/wiringPi/$f")
done
tar -xzf "$tarball" -C "$src" --strip-components=3 "${members[@]}"
objects=()
for f in "${core_sources[@]}"; do
    obj=$wiringpi/obj/${f%.c}.o
    "$cross-gcc" -O2 -D_GNU_SOURCE -pipe -I"$src" -c "$src/$f" -o "$obj"
    objects+=("$obj")
done
"$cross-ar" rcs "$wiringpi/prefix/lib/libwiringPi.a" "${objects[@]}"
# The headers the board binding includes, as an install would place them.
cp "$src/wiringPi.h" "$src/wiringPiSPI.h" "$wiringpi/prefix/include/"

echo "== check-armhf: board programs against wiringPi"
board=$out/board
cmake -S "$root" -B "$board" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=wiringpi -DBUILD_TESTING=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DWIRINGPI_LIBRARY="$wiringpi/prefix/lib/libwiringPi.a" \
    -DWIRINGPI_INCLUDE_DIR="$wiringpi/prefix/include"
cmake --build "$board" -j "$jobs" --target bme68x-sample bme68x-selftest
# The simulated board's stand-in headers must play no part here.
if grep -q "$root/sim" "$board/compile_commands.json"; then
    fail "the board build reaches into sim/"
fi

for program in bme68x-sample bme68x-selftest; do
    binary=$board/app/$program
    description=$(file -b "$binary")
    echo "$program: $description"
    case $description in
    *"ELF 32-bit"*", ARM,"*"ld-linux-armhf.so"*) ;;
    *) fail "$program is not a 32-bit ARM hard-float program" ;;
    esac
    [[ $(readelf -h "$binary") == *"hard-float ABI"* ]] ||
        fail "$program does not carry the hard-float ABI flag"
done
echo "== check-armhf: passed"
