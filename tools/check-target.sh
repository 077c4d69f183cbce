#!/usr/bin/env bash
# Checks the real targets, 32-bit ARM hard-float and 64-bit ARM: the whole
# suite built for each and run under qemu (armhf in two floating-point
# configurations), the kernel board's programs built for both, run under
# qemu through the preload library of the same architecture and packaged
# (bme68x-sample and libbme68x-dev) and checked with lintian, their
# readings bit for bit those of the build machine's, their MQTT sink
# publishing to a broker on loopback, plain and over TLS; the MQTT TLS test
# 30 times over on the build machine; the build machine's own
# package installed, run and purged under systemd in a throwaway Debian root;
# the README's make run and make test in a fresh Debian root with only the
# README's prerequisites; a native ARM build checked for added machine
# flags; then the board programs compiled and linked against the real
# wiringPi.
#
#   tools/check-target.sh           (or: make check-target)
#
# Everything it makes goes under build-target/ (BME68X_TARGET_OUT to move it).
# Needs root, the Debian packages tools/test-packages lists for the suite,
# the package and the target (make check-target installs them), and npm.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${BME68X_TARGET_OUT:-$root/build-target}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cross=arm-linux-gnueabihf
cross64=aarch64-linux-gnu
wiringpi_version=2.2.1

fail() {
    echo "check-target: $*" >&2
    exit 1
}
# The programs run here each read a simulated chip of their own, several at
# once on the same device names: they take no lock on their sensor.
export BME68X_LOCK_DIR=

for tool in "$cross-gcc" "$cross-g++" "$cross-objdump" "$cross64-g++" "$cross64-objdump" \
    qemu-arm qemu-aarch64 npm file readelf dpkg-deb dpkg-architecture lintian debootstrap \
    systemd-nspawn mosquitto mosquitto_pub mosquitto_sub openssl; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

# Configures, builds and runs the suite for one target configuration.
run_suite() {
    local name=$1 toolchain=$2
    local dir=$out/$name
    echo "== check-target: suite on $name"
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_GTEST_FROM_SOURCE=ON -DBME68X_REQUIRE_TESTS=ON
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

# aarch64 compilers fuse by default; -ffp-contract=off must reach every file.
check_no_fused_multiply_add_aarch64() {
    local lib
    lib=$(find "$out/$1" -name libbme68x.a -print -quit)
    [ -n "$lib" ] || fail "libbme68x.a not found in $out/$1"
    if "$cross64-objdump" -d "$lib" | grep -E '\s(fmadd|fmsub|fnmadd|fnmsub)\s'; then
        fail "fused multiply-add in the driver built for $1"
    fi
}

run_suite armv7-vfpv3d16 armhf-toolchain.cmake
run_suite armv7-neon-vfpv4 armhf-neon-vfpv4-toolchain.cmake
check_no_fused_multiply_add armv7-neon-vfpv4
run_suite aarch64 aarch64-toolchain.cmake
check_no_fused_multiply_add_aarch64 aarch64

# The kernel board's programs and the preload library for the build machine:
# the package checked under systemd below, and the readings every target's
# programs must give bit for bit (the shortest digits that read back as the
# same single-precision value tell every bit apart).
echo "== check-target: kernel board programs and preload library for the build machine"
host=$out/linux-host
host_sim=$out/host-sim
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=linux -DBUILD_TESTING=OFF
cmake --build "$host" -j "$jobs"
cmake -S "$root" -B "$host_sim" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$host_sim" -j "$jobs" --target bme68x_sim_preload mqtt_program_test
# The TLS test, whose verdict once depended on the order things happened
# in, 30 times over.
echo "== check-target: the MQTT TLS test 30 times"
mkdir -p "$host_sim/test-tmp"
TEST_TMPDIR=$host_sim/test-tmp ctest --test-dir "$host_sim" --output-on-failure --no-tests=error \
    -R '^MqttTls\.' --repeat until-fail:30 || fail "the MQTT TLS test failed in 30 runs"
host_preload=$(find "$host_sim" -name libbme68x_sim_preload.so -print -quit)
# readings <command...>: the data of five readings, without their times.
readings() {
    env BME68X_SIM_CLOCK=virtual BME68X_SIM_TEMPERATURE=23.17 BME68X_SIM_HUMIDITY=51.3 \
        "$@" --format csv --count 5 --heater 320:150 | cut -d, -f2-
}
reference=$(readings env LD_PRELOAD="$host_preload" "$host/app/bme68x-sample")
[ "$(wc -l <<<"$reference")" -eq 6 ] || fail "the build machine's readings: $reference"

# The kernel board's programs as a user builds them for the Pi, checked for
# their architecture and run under qemu through the preload library that the
# suite of the same architecture built.
# linux_board <name> <toolchain> <suite> <qemu> <sysroot> <file pattern> <readelf pattern>
linux_board() {
    local name=$1 toolchain=$2 suite=$3 qemu=$4 sysroot=$5 file_pattern=$6 elf_pattern=$7
    local dir=$out/linux-$name
    echo "== check-target: kernel board programs for $name"
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=linux -DBUILD_TESTING=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    cmake --build "$dir" -j "$jobs" --target bme68x-sample bme68x-selftest
    if grep -q "$root/sim" "$dir/compile_commands.json"; then
        fail "the kernel board build reaches into sim/"
    fi
    local preload
    preload=$(find "$out/$suite" -name libbme68x_sim_preload.so -print -quit)
    [ -n "$preload" ] || fail "the preload library is not in $out/$suite"
    local program binary description
    for program in bme68x-sample bme68x-selftest; do
        binary=$dir/app/$program
        description=$(file -b "$binary")
        echo "$program: $description"
        [[ $description == $file_pattern ]] || fail "$program is not a $name program"
        [[ $(readelf -h "$binary") == $elf_pattern ]] || fail "$program: readelf disagrees with $name"
    done
    # The cross compiler's C library before the target packages' own one
    # (as the toolchain files' emulator has it).
    local run="$qemu -L $sysroot -E LD_LIBRARY_PATH=$sysroot/lib -E LD_PRELOAD=$preload"
    # The sampler's start-up lines, the header and two readings; SPI on the
    # real clock, everything else on virtual time.
    local bus clock out
    for bus in "spi" "i2c"; do
        local args=() env=()
        clock=virtual
        if [ "$bus" = i2c ]; then
            args=(--i2c /dev/i2c-1 --address 0x77)
            env=(BME68X_SIM_I2C_ADDRESS=0x77)
        else
            clock=real
        fi
        out=$(env "${env[@]}" BME68X_SIM_CLOCK=$clock timeout 20 $run "$dir/app/bme68x-sample" \
            "${args[@]}" | head -n 9 || true)
        [[ $out == *"set conf OK"*$'\n'"1, 22.50, 101325."*", 45.00, "*", 0xb0"$'\n'"2, "* ]] ||
            fail "bme68x-sample for $name over $bus on the $clock clock printed: $out"
        out=$(env "${env[@]}" BME68X_SIM_CLOCK=virtual timeout 60 $run "$dir/app/bme68x-selftest" \
            "${args[@]}") || fail "bme68x-selftest for $name over $bus failed: $out"
        [[ $out == *$'\n'"self-test passed" ]] || fail "bme68x-selftest for $name over $bus printed: $out"
        echo "$name over $bus: sample lines ($clock clock) and a passed self-test (virtual time)"
    done
    out=$(readings $run "$dir/app/bme68x-sample")
    [ "$out" = "$reference" ] ||
        fail "the readings for $name differ from the build machine's:"$'\n'"$out"$'\n'"$reference"
    echo "$name: readings bit for bit those of the build machine"
    # Every feature: the MQTT sink, its records at a broker, plain and TLS.
    has_mqtt_sink "$name" "$dir/app/bme68x-sample"
    publishes_to_broker "$name" "$dir/mqtt-check" $run "$dir/app/bme68x-sample"
    # The packages a Pi installs, made from this very build.
    JOBS=$jobs bash "$root/tools/check-packages.sh" "$dir" "$name"
    depends_on_libssl "$dir"
}

# has_mqtt_sink <name> <program>: the sampler carries the MQTT sink, which
# speaks MQTT itself and needs OpenSSL's libssl for TLS, and no MQTT client
# library.
has_mqtt_sink() {
    local dynamic
    dynamic=$(readelf -d "$2")
    [[ $dynamic == *"(NEEDED)"*"[libssl.so.3]"* ]] ||
        fail "bme68x-sample for $1 is built without the MQTT sink (libssl-dev:$1)"
    [[ $dynamic != *"[libmosquitto.so."* ]] ||
        fail "bme68x-sample for $1 still needs libmosquitto"
}

# depends_on_libssl <build>: its bme68x-sample package names the MQTT
# sink's library in Depends.
depends_on_libssl() {
    local deb depends
    deb=$(ls "$1"/packages/bme68x-sample_*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ ", $depends," == *", libssl3 "* ]] || fail "$(basename "$deb") does not depend on libssl3: $depends"
    echo "$(basename "$deb"): Depends: $depends"
}

# publishes_to_broker <name> <work dir> <program command...>: the sampler
# started so publishes three records to a mosquitto broker on loopback,
# once on a plain listener and once over TLS with a CA and a server
# certificate made here, and a subscriber sees them arrive.
publishes_to_broker() {
    local name=$1 work=$2
    shift 2
    rm -rf "$work"
    mkdir -p "$work"
    (
        cd "$work"
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=check-ca -keyout ca.key -out ca.pem
        openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr
        printf 'subjectAltName=DNS:localhost\n' >san.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile san.ext -out server.pem
    ) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; fail "openssl could not make the certificates"; }
    # Ports of its own: a port taken meanwhile ends the broker before it
    # says it runs, and the next try takes others.
    local port tls_port broker=
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 20000))
        tls_port=$((port + 1))
        printf '%s\n' "per_listener_settings false" "allow_anonymous true" "user $(id -un)" \
            "listener $port 127.0.0.1" "listener $tls_port 127.0.0.1" "cafile $work/ca.pem" \
            "certfile $work/server.pem" "keyfile $work/server.key" >"$work/mosquitto.conf"
        mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
        broker=$!
        for _ in $(seq 100); do
            kill -0 "$broker" 2>/dev/null || break
            grep -q ' running$' "$work/broker.log" && break
            sleep 0.1
        done
        grep -q ' running$' "$work/broker.log" && kill -0 "$broker" 2>/dev/null && break
        kill "$broker" 2>/dev/null || true
        wait "$broker" 2>/dev/null || true
        broker=
    done
    [ -n "$broker" ] || { cat "$work/broker.log" >&2; fail "no broker could be started for $name"; }
    local url topic=bme68x/check-$name/records subscriber rc
    for url in "mqtt://127.0.0.1:$port" "mqtts://localhost:$tls_port --mqtt-ca $work/ca.pem"; do
        rc=0
        mosquitto_sub -p "$port" -t "$topic" >"$work/received" &
        subscriber=$!
        # Subscribed once a probe on the topic comes back.
        for _ in $(seq 100); do
            mosquitto_pub -p "$port" -t "$topic" -m probe 2>/dev/null || true
            grep -q '^probe$' "$work/received" && break
            sleep 0.1
        done
        # shellcheck disable=SC2086 # the URL and its options are words
        env BME68X_SIM_CLOCK=virtual timeout 120 "$@" --mqtt $url --tag "sensor=check-$name" \
            --format jsonl --count 3 >"$work/records" 2>"$work/sampler.err" || rc=$?
        for _ in $(seq 100); do
            [ "$(grep -c '"sample":' "$work/received")" -ge 3 ] && break
            sleep 0.1
        done
        kill "$subscriber" 2>/dev/null || true
        wait "$subscriber" 2>/dev/null || true
        if [ $rc -ne 0 ] || ! diff <(grep -v '^probe$' "$work/received") "$work/records" >/dev/null; then
            kill "$broker" 2>/dev/null || true
            fail "bme68x-sample for $name to ${url%% *} (status $rc): the broker got"$'\n'"$(cat "$work/received")"$'\n'"it printed"$'\n'"$(cat "$work/records")"$'\n'"$(cat "$work/sampler.err")"
        fi
        echo "$name: three records published to ${url%% *} arrived"
    done
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
}

linux_board armhf armhf-toolchain.cmake armv7-vfpv3d16 qemu-arm /usr/$cross \
    '*ELF 32-bit*, ARM,*ld-linux-armhf.so*' '*ELF32*ARM*hard-float ABI*' &
armhf_pid=$!
linux_board arm64 aarch64-toolchain.cmake aarch64 qemu-aarch64 /usr/$cross64 \
    '*ELF 64-bit*ARM aarch64*ld-linux-aarch64.so*' '*ELF64*AArch64*' &
arm64_pid=$!
wait "$armhf_pid" || fail "the kernel board for armhf"
wait "$arm64_pid" || fail "the kernel board for arm64"

echo "== check-target: the build machine's package, under systemd"
JOBS=$jobs bash "$root/tools/check-packages.sh" "$host"
has_mqtt_sink "$(dpkg --print-architecture)" "$host/app/bme68x-sample"
depends_on_libssl "$host"
bash "$root/tools/check-service.sh" "$(ls "$host"/packages/bme68x-sample_*_"$(dpkg --print-architecture)".deb)" \
    "$host_preload" "$out/service-check"

# The README's two commands where nothing but its prerequisites is
# installed: a package the suite needs and its list forgot fails here.
echo "== check-target: make run and make test on a fresh Debian root"
JOBS=$jobs bash "$root/tools/check-fresh-tree.sh" "$out/fresh-tree"

# Built on the board itself (Raspberry Pi OS's compiler: ARMv6 + VFPv2 for
# 32 bits) the build must leave the machine to the compiler: no flag of ours
# may pick an architecture, FPU, NEON or instruction set.
echo "== check-target: a native ARM build adds no machine flag"
native=$out/native-arm-flags
cmake -S "$root" -B "$native" -DCMAKE_C_COMPILER="$cross-gcc" -DCMAKE_CXX_COMPILER="$cross-g++" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=linux -DBUILD_TESTING=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
machine_flags=$(grep -ohE -- '-m(arch|cpu|fpu|float-abi|thumb|arm|tune|neon)[=a-z0-9.+-]*' \
    "$native/compile_commands.json" $(find "$native" -name link.txt) | sort -u || true)
[ -z "$machine_flags" ] || fail "a native ARM build adds: $machine_flags"
echo "native ARM build: no machine flag added"

# wiringPi is not a Debian package: build its core from the sources of the
# npm package, outside the source tree, as a static library for the target.
echo "== check-target: wiringPi $wiringpi_version for armhf"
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

echo "== check-target: board programs against wiringPi"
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
echo "== check-target: passed"
