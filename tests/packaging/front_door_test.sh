#!/usr/bin/env bash
# The front door on a scratch copy of the source tree: with Debian packages
# of tools/test-packages missing (a stand-in dpkg-query says so), `make test`
# and `make package` stop before configuring with the one line naming the
# apt-get command, as a user and as root with an apt-get that fails, and
# as root go on once apt-get has installed them; with GoogleTest hidden
# from CMake, a configure that fails leaves nothing that breaks the next
# make and `make test` names the package; `make run` builds and runs the
# sampler, on an ARM Linux host the kernel board's (here through the
# preload library).
#
#   tests/packaging/front_door_test.sh SOURCE_DIR PRELOAD_LIBRARY
set -euo pipefail
source "$(dirname "$0")/fresh_tree.sh"

source_dir=$1
preload=$2
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-front-door.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The samplers' locks on their sensor in a directory of the test's own.
mkdir -m 777 "$work/locks"
export BME68X_LOCK_DIR=$work/locks

fail() {
    echo "front_door_test: $*" >&2
    exit 1
}

tree=$work/tree
copy_fresh_tree "$source_dir" "$tree"
# A user may read the copy and write its scratch files.
chmod 755 "$work"
mkdir -m 777 "$work/user"

# as_user COMMAND...: runs it as a user, not root (nobody, when the suite
# runs as root).
as_user() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/user" "$@"
    else
        "$@"
    fi
}

# Stand-ins: a dpkg-query that reports the packages of $MISSING as not
# installed (and, with ONLY_MISSING=yes, every other as installed), and an
# apt-get that logs its calls and ends its install with $APT_STATUS.
mkdir "$work/bin"
printf '%s\n' '#!/bin/sh' 'for package; do :; done' \
    'case " $MISSING " in *" $package "*) echo "un "; exit 1 ;; esac' \
    '[ "${ONLY_MISSING:-}" != yes ] || { echo "ii "; exit 0; }' \
    'exec dpkg-query "$@"' >"$work/bin/dpkg-query"
printf '%s\n' '#!/bin/sh' 'echo "apt-get $*" >>"$APT_LOG"' \
    '[ "$1" = update ] || exit "$APT_STATUS"' >"$work/bin/apt-get"
# A dpkg that knows no foreign architecture and logs the ones added.
printf '%s\n' '#!/bin/sh' 'case $1 in' '--print-architecture) echo amd64 ;;' \
    '--add-architecture) echo "dpkg $*" >>"$APT_LOG" ;;' 'esac' >"$work/bin/dpkg"
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/dpkg"
stand_ins=(DPKG_QUERY="$work/bin/dpkg-query" APT_GET="$work/bin/apt-get" DPKG="$work/bin/dpkg"
    APT_LOG="$work/user/apt.log")

# missing_packages WHO TARGET "PACKAGES" APT_STATUS LINE: make TARGET, run by
# WHO (as_user or env) with PACKAGES missing, fails before any configure and
# prints LINE.
missing_packages() {
    local who=$1 target=$2 missing=$3 apt_status=$4 expected=$5 rc=0
    rm -f "$work/user/apt.log"
    $who env "${stand_ins[@]}" MISSING="$missing" APT_STATUS="$apt_status" \
        make -C "$tree" --no-print-directory BUILD="$work/user/build" "$target" >"$work/user/make.log" 2>&1 || rc=$?
    [ $rc -ne 0 ] || fail "make $target passed with $missing missing ($who)"
    grep -qxF "$expected" "$work/user/make.log" ||
        { cat "$work/user/make.log" >&2; fail "make $target ($who) did not say: $expected"; }
    [ ! -e "$work/user/build" ] || fail "make $target ($who) configured with packages missing"
}
missing_packages as_user test "python3-pandas mosquitto" 0 \
    "make test: Debian packages it needs are missing; install them with: sudo apt-get install python3-pandas mosquitto"
missing_packages as_user package help2man 0 \
    "make package: Debian packages it needs are missing; install them with: sudo apt-get install help2man"
# A package of another architecture: the line adds the architecture first.
# The other packages of the target check count as installed, as they need
# not be on the machine the suite runs on.
ONLY_MISSING=yes missing_packages as_user check-target "libssl-dev:armhf libssl-dev:arm64" 0 \
    "make check-target: Debian packages it needs are missing; install them with: sudo dpkg --add-architecture armhf && sudo dpkg --add-architecture arm64 && sudo apt-get update && sudo apt-get install libssl-dev:armhf libssl-dev:arm64"
[ ! -e "$work/user/apt.log" ] || fail "a user ran apt-get: $(cat "$work/user/apt.log")"
if [ "$(id -u)" = 0 ]; then
    # Offline or a broken mirror: apt-get fails, and make says what to run.
    missing_packages env test gnuplot-nox 100 \
        "make test: apt-get could not install the Debian packages it needs; install them with: apt-get install gnuplot-nox"
    [ "$(cat "$work/user/apt.log")" = "apt-get update
apt-get install -y --no-install-recommends gnuplot-nox" ] || fail "root's apt-get calls: $(cat "$work/user/apt.log")"
    # Root adds the architecture, then updates and installs.
    ONLY_MISSING=yes missing_packages env check-target libssl-dev:arm64 100 \
        "make check-target: apt-get could not install the Debian packages it needs; install them with: apt-get install libssl-dev:arm64"
    [ "$(cat "$work/user/apt.log")" = "dpkg --add-architecture arm64
apt-get update
apt-get install -y --no-install-recommends libssl-dev:arm64" ] || fail "root's calls: $(cat "$work/user/apt.log")"
    # Once apt-get has installed them, the front door goes on.
    env "${stand_ins[@]}" MISSING=lintian APT_STATUS=0 sh "$tree/tools/need-packages" "make test" test \
        >"$work/need.log" 2>&1 || { cat "$work/need.log" >&2; fail "need-packages failed after a working apt-get"; }
    grep -qx 'apt-get install -y --no-install-recommends lintian' "$work/user/apt.log" ||
        fail "need-packages did not install lintian: $(cat "$work/user/apt.log")"
fi

# No installed GoogleTest and no sources of it.
no_gtest="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DBME68X_GTEST_SOURCE_DIR=$work/none -DCMAKE_BUILD_TYPE=Debug"
front_door() {
    make -C "$tree" --no-print-directory BUILD=build JOBS=${JOBS:-4} "$@" >"$work/make.log" 2>&1
}

front_door sample CMAKE_FLAGS="$no_gtest -DBME68X_BOARD=nonsense" && fail "a bad board configured"
[ ! -e "$tree/build/CMakeCache.txt" ] || fail "a failed configure left build/CMakeCache.txt"
# Sanitizer flags by hand are refused in one line naming the option.
for flags in CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_EXE_LINKER_FLAGS; do
    front_door sample CMAKE_FLAGS="$no_gtest -D$flags=-fsanitize=address,undefined" &&
        fail "-D$flags=-fsanitize=address,undefined configured"
    grep -qxF "   $flags holds -fsanitize=: configure with -DBME68X_SANITIZE=ON instead (AddressSanitizer and UndefinedBehaviorSanitizer where they belong)" \
        "$work/make.log" || { cat "$work/make.log" >&2; fail "$flags with sanitizers: no line naming -DBME68X_SANITIZE=ON"; }
    [ ! -e "$tree/build/CMakeCache.txt" ] || fail "a refused configure left build/CMakeCache.txt"
done

# Root is told the command without sudo.
install_command="sudo apt-get install libgtest-dev"
[ "$(id -u)" != 0 ] || install_command="apt-get install libgtest-dev"
front_door test CMAKE_FLAGS="$no_gtest" && fail "make test passed without GoogleTest"
grep -qxF "  GoogleTest not found; install it with: $install_command" \
    "$work/make.log" || { cat "$work/make.log" >&2; fail "make test named no apt-get command"; }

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
grep -qxF "bme68x-sample: /dev/spidev0.0 does not exist: enable SPI with raspi-config (Interface Options, SPI) or \
dtparam=spi=on in the boot config.txt, then reboot" "$work/run-kernel.log" ||
    { cat "$work/run-kernel.log" >&2; fail "make run on a Pi did not run the kernel board's sampler"; }
[ -x "$tree/build-kernel/app/bme68x-sample" ] || fail "make run on a Pi built no build-kernel/"
grep -q "simulated board" "$work/run-kernel.log" && fail "make run on a Pi ran the simulated board"
# The self-test goes the same way.
rc=0
LD_PRELOAD=$preload BME68X_SIM_DEVICE=missing BME68X_SIM_FAULT=setup-fail timeout 300 make -C "$tree" --no-print-directory \
    BUILD=build JOBS=${JOBS:-4} HOST_SYSTEM=Linux HOST_MACHINE=aarch64 CMAKE_FLAGS="$no_gtest" selftest \
    >"$work/selftest-kernel.log" 2>&1 || rc=$?
[ $rc -ne 0 ] && grep -q "^bme68x-selftest: /dev/spidev0.0 does not exist: enable SPI" "$work/selftest-kernel.log" ||
    { cat "$work/selftest-kernel.log" >&2; fail "make selftest on a Pi did not run the kernel board's self-test"; }
echo "front door: missing packages named or installed; without GoogleTest make run works and make test names the package"
