#!/usr/bin/env bash
# The front door on a machine without GoogleTest, on a scratch copy of the
# source tree with GoogleTest hidden from CMake: a configure that fails
# leaves nothing that breaks the next make; `make test` stops with the one
# line naming the package to install, also as root with an apt-get that
# fails; `make run` builds and runs the sampler, on an ARM Linux host the
# kernel board's (here through the preload library).
#
#   tests/front_door_test.sh SOURCE_DIR PRELOAD_LIBRARY
set -euo pipefail
source "$(dirname "$0")/fresh_tree.sh"

source_dir=$1
preload=$2
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-front-door.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "front_door_test: $*" >&2
    exit 1
}

tree=$work/tree
copy_fresh_tree "$source_dir" "$tree"

# No installed GoogleTest, no sources of it and no apt-get to fetch it.
no_gtest="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBME68X_GTEST_SOURCE_DIR=$work/none \
-DBME68X_APT_GET=$work/none/apt-get -DCMAKE_BUILD_TYPE=Debug"
front_door() {
    make -C "$tree" --no-print-directory BUILD=build JOBS=${JOBS:-4} "$@" >"$work/make.log" 2>&1
}

front_door sample CMAKE_FLAGS="$no_gtest -DBME68X_BOARD=nonsense" && fail "a bad board configured"
[ ! -e "$tree/build/CMakeCache.txt" ] || fail "a failed configure left build/CMakeCache.txt"

# Root is told the command without sudo.
install_command="sudo apt-get install libgtest-dev"
[ "$(id -u)" != 0 ] || install_command="apt-get install libgtest-dev"
front_door test CMAKE_FLAGS="$no_gtest" && fail "make test passed without GoogleTest"
grep -qxF "  GoogleTest not found; install it with: $install_command" \
    "$work/make.log" || { cat "$work/make.log" >&2; fail "make test named no apt-get command"; }

# As root, an apt-get that fails (no network, a broken mirror) ends the same
# way, saying that it failed, and not in a raw CMake error.
if [ "$(id -u)" = 0 ]; then
    mkdir "$work/apt"
    printf '#!/bin/sh\necho "E: Could not resolve the mirror" >&2\nexit 100\n' >"$work/apt/apt-get"
    chmod +x "$work/apt/apt-get"
    front_door test CMAKE_FLAGS="${no_gtest/$work\/none\/apt-get/$work/apt/apt-get}" &&
        fail "make test passed with a failing apt-get"
    grep -qxF -- "-- apt-get could not install libgtest-dev (100)" "$work/make.log" &&
        grep -qxF "  GoogleTest not found; install it with: $install_command" "$work/make.log" ||
        { cat "$work/make.log" >&2; fail "a failing apt-get did not end with the command to run"; }
    ! grep -q "execute_process failed" "$work/make.log" || fail "a raw CMake error"
fi

front_door sample CMAKE_FLAGS="$no_gtest" || { cat "$work/make.log" >&2; fail "make sample failed"; }
[[ $(ctest --test-dir "$tree/build" -N) == *"Total Tests: 0"* ]] ||
    fail "the build without GoogleTest has tests"
# make run: the sampler's first two readings come (within ten seconds on a
# busy machine), and it is still running when the second has come.
timeout 20 make -C "$tree" --no-print-directory BUILD=build run >"$work/run.log" 2>&1 &
runner=$!
for _ in $(seq 100); do
    grep -q '^2, 22.50, ' "$work/run.log" && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$runner" 2>/dev/null || { cat "$work/run.log" >&2; fail "make run ended by itself"; }
# timeout passes the signal on to make and the sampler.
kill "$runner"
wait "$runner" || true
grep -q '^1, 22.50, ' "$work/run.log" && grep -q '^2, 22.50, ' "$work/run.log" ||
    { cat "$work/run.log" >&2; fail "make run printed no two readings"; }

# On a Pi (told so here) make run builds the kernel board's sampler in a
# build directory of its own and runs it: the preload library answers that
# the SPI device is missing, as on a Pi with SPI not enabled (and the
# simulated board, were it run instead, would fail at once at its set-up).
rc=0
LD_PRELOAD=$preload BME68X_SIM_DEVICE=missing BME68X_SIM_FAULT=setup-fail timeout 300 make -C "$tree" --no-print-directory \
    BUILD=build JOBS=${JOBS:-4} HOST_SYSTEM=Linux HOST_MACHINE=aarch64 CMAKE_FLAGS="$no_gtest" run \
    >"$work/run-kernel.log" 2>&1 || rc=$?
[ $rc -ne 0 ] || { cat "$work/run-kernel.log" >&2; fail "make run on a Pi read a sensor that is not there"; }
grep -qxF "/dev/spidev0.0 does not exist: enable SPI with raspi-config (Interface Options, SPI) or \
dtparam=spi=on in the boot config.txt, then reboot" "$work/run-kernel.log" ||
    { cat "$work/run-kernel.log" >&2; fail "make run on a Pi did not run the kernel board's sampler"; }
[ -x "$tree/build-kernel/app/bme68x-sample" ] || fail "make run on a Pi built no build-kernel/"
grep -q "simulated board" "$work/run-kernel.log" && fail "make run on a Pi ran the simulated board"
# The self-test goes the same way.
rc=0
LD_PRELOAD=$preload BME68X_SIM_DEVICE=missing BME68X_SIM_FAULT=setup-fail timeout 300 make -C "$tree" --no-print-directory \
    BUILD=build JOBS=${JOBS:-4} HOST_SYSTEM=Linux HOST_MACHINE=aarch64 CMAKE_FLAGS="$no_gtest" selftest \
    >"$work/selftest-kernel.log" 2>&1 || rc=$?
[ $rc -ne 0 ] && grep -q "^/dev/spidev0.0 does not exist: enable SPI" "$work/selftest-kernel.log" ||
    { cat "$work/selftest-kernel.log" >&2; fail "make selftest on a Pi did not run the kernel board's self-test"; }
echo "front door: without GoogleTest make run works and make test names the package"
