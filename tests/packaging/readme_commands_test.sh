#!/usr/bin/env bash
# Every command line README.md shows, in its shell blocks (``` or ```sh, not
# ```text) and in its inline code that starts with a command, is in the
# table below, and every entry of the table is in README.md. Each entry is
# run here, in a copy of the source tree whose build/ is this build, on the
# simulated board or through the preload library; or it names the test that
# runs it; or it says why no test can. Every quoted reference to a section,
# ("Running as a service") or "see Wiring", names a heading README.md has.
#
# A new feature's README text goes in a section of its own among the user's
# sections, after those it builds on (see the developers' part of README.md);
# each command it shows needs a row in the table below.
#
#   tests/packaging/readme_commands_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/fresh_tree.sh"

source_dir=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-readme.XXXXXX")
# The processes started here that may outlive a failed check.
started=()
cleanup() {
    [ ${#started[@]} -eq 0 ] || kill "${started[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "readme_commands_test: $*" >&2
    exit 1
}

# The commands of a README text, one per line in the order shown: comments
# cut, continuation lines joined, runs of blanks squeezed.
shell_commands() {
    awk '
    /^ *```/ {
        if (fenced) { fenced = 0 } else { info = $0; sub(/^ *```/, "", info); fenced = 1; shell = info == "" || info == "sh" }
        next
    }
    fenced && shell {
        line = $0
        sub(/^ +/, "", line); sub(/ +#.*$/, "", line)
        if (line ~ /\\$/) { held = held substr(line, 1, length(line) - 1) " "; next }
        line = held line; held = ""
        gsub(/  +/, " ", line)
        if (line != "") print line
        next
    }
    !fenced {
        rest = $0
        while (match(rest, /`[^`]+`/)) {
            span = substr(rest, RSTART + 1, RLENGTH - 2)
            rest = substr(rest, RSTART + RLENGTH)
            if (span ~ /^([A-Z0-9_]+=[^ ]+ )*(make|sudo|cmake|tools\/[^ ]+|build[^ ]*\/[^ ]+|bme68x-sample|bme68x-selftest|bme68x-plot|systemctl|journalctl|tail|LD_PRELOAD=[^ ]+) [^ ]/)
                print span
        }
    }' "$1"
}
readme_commands() { shell_commands "$1" | sort -u; }

# The quick start's own steps, its section up to its first subsection, or
# those of the subsection named.
quick_start_text() {
    awk -v heading="${2:-## Quick start on a Raspberry Pi}" \
        '$0 == heading { on = 1; next } on && /^##/ { exit } on' "$1"
}

# The first conf block of a README text, as a settings file.
conf_block() {
    awk '/^ *```conf$/ { on = 1; next } on && /^ *```/ { exit } on { sub(/^ +/, ""); print }' "$1"
}

# The table: a command as README.md shows it, then `run FUNCTION` (run here),
# `by TEST` (run by that test of the suite) or `none REASON`.
declare -A how
row() { how[$1]="$2 $3"; }

row 'make run' by 'front_door_test: on a fresh copy, until its second reading'
row 'make test' by 'the suite itself: make test is what runs this test'
row 'BME68X_SIM_TEMPERATURE=30 make run' run air_knob_run
row 'BME68X_SIM_CHIP_ID=0x60 make run' run chip_not_found_run
row 'BME68X_SIM_CLOCK=virtual build/app/bme68x-sample | head -1000' run thousand_lines
row 'make selftest' by 'SelftestProgram: the same program, its verdict on the real clock takes 13 s'
row 'BME68X_SIM_CLOCK=virtual make selftest' run selftest_verdict
row 'bme68x-sample --version' by 'MqttAbsent.VersionSaysTheBuildHasNoMqtt: the line a build without OpenSSL adds'
row 'systemctl status' by 'make check-target: tools/service-check-inside.sh reads the reason of a refused instance as the last line systemctl status shows'
row 'make test-repeat' none 'the suite, then its program tests 20 times over: minutes, run before landing a test'
row 'bme68x-sample --mqtt URL --ha-forget' none 'URL stands for the broker of a device to clear: the MQTT tests run --ha-forget on a broker of their own'
row 'make test-sanitize' none 'the whole suite again under the sanitizers, minutes: .ci/run runs it'
row 'make check-target' none 'needs the cross compilers and qemu, minutes: .ci/run runs it'
row 'make check-armhf' none 'the former name of make check-target'
row 'make bench' none 'a benchmark: it measures the real clock for about a minute and prints figures'
row 'TMPDIR=/dev/shm build-sanitize/tests/app/spool_fuzz 1000000 1 8' none 'a million fuzz runs under the sanitizers, a minute and more; the suite runs 3000 of them, and make bench a million'
row 'make package' by 'package_test: tools/check-packages.sh makes and checks the packages of this build'
row 'cmake -S . -B build-lib -DCMAKE_BUILD_TYPE=RelWithDebInfo' run library_install
row 'cmake --build build-lib --target bme68x' run library_install
row 'cmake --install build-lib --component dev --prefix ~/.local' run library_install
row 'bme68x-sample' run kernel_board_commands
row 'bme68x-sample --spi /dev/spidev0.1' run kernel_board_commands
row 'bme68x-sample --i2c /dev/i2c-1' run kernel_board_commands
row 'bme68x-sample --i2c /dev/i2c-1 --address 0x77' run kernel_board_commands
row 'bme68x-selftest --i2c /dev/i2c-1' run kernel_board_commands
row 'LD_PRELOAD=build/sim/preload/libbme68x_sim_preload.so build/app/linux/bme68x-sample --i2c /dev/i2c-1' run kernel_board_commands
row 'sudo adduser $USER spi' none 'changes the groups of the machine'
row 'sudo raspi-config' none 'a Raspberry Pi OS tool: the quick start takes the bus the preload library serves as enabled'
row 'sudo apt install g++ cmake make git' by 'make check-target: tools/check-fresh-tree.sh makes a Debian root of these alone and runs make run and make test there'
row 'sudo apt install g++ cmake make git help2man pkg-config libssl-dev' run quick_start
row 'git clone REPOSITORY_URL bme68x-sample' run quick_start
row 'cd bme68x-sample' run quick_start
row 'sudo nano /etc/bme68x-sample/hall.conf' run quick_start
row 'sudo apt install prometheus-node-exporter' run quick_start
row 'ctest --test-dir build -R ScanReadme --output-on-failure' run one_test
row 'sudo apt install gnuplot-nox' none 'installs onto the machine: make test installs it for the plot tests'
row 'sudo apt-get install ...' by 'front_door_test: the line make test prints without its packages'
row 'sudo apt-get install help2man' by 'front_door_test: the line make package prints without help2man'
row 'cmake -S . -B build-pi -DBME68X_BOARD=linux' run kernel_board_build
row 'cmake --build build-pi -j' run kernel_board_build
row 'build-pi/app/bme68x-sample' run kernel_board_build
row 'make package BUILD=build-pi CMAKE_FLAGS=-DBME68X_BOARD=linux' run kernel_board_build
row 'cmake -S . -B build-pi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=wiringpi' none 'needs the wiringPi library: make check-target builds against wiringPi 2.25'
row 'cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-toolchain.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBME68X_BOARD=linux -DBUILD_TESTING=OFF' none 'needs the cross compiler: make check-target builds the same'
row 'cmake --build build-arm64 -j --target bme68x-sample bme68x-selftest' none 'needs the cross compiler: make check-target builds the same'
row 'bme68x-sample >> air.csv' run appended_logs
row 'bme68x-sample --format csv >> air.csv' run appended_logs
row 'bme68x-sample --format jsonl --tag sensor=hall | mosquitto_pub -l -t sensors/air' run mqtt_publish
row 'bme68x-sample --mqtt mqtt://localhost --tag sensor=hall' by 'MqttSink.MakesAHallDeviceWithItsSensorsAndPublishesEveryRecord: the same command on a broker of its own port'
row 'bme68x-sample --mqtt mqtt://localhost --tag sensor=hall --derived --altitude 120 --temp-offset 2 --gas-baseline hall.baseline' by 'HomeAssistant.EveryReadingOptionIsAnEntity: the same options on a broker of its own port, held against the checker'
row 'bme68x-sample --mqtt mqtt://localhost --tag sensor=hall --ha-forget' by 'HomeAssistant.ForgetRemovesTheDeviceAndItsRetainedState: the same options on a broker of its own port'
row "mosquitto_sub -h broker.lan -t 'bme68x/+/records'" by 'MqttSink: its subscriber takes the records topic of each test'
row 'bme68x-sample --mqtt mqtts://broker.lan --mqtt-ca /etc/ssl/certs/home-ca.pem --mqtt-user hall --mqtt-password-file /etc/bme68x-sample/hall.mqtt-password --tag sensor=hall' by 'MqttTls and MqttCredentials: the same options on a broker with a CA of their own'
row 'sudo install -m 600 -o root -g root /dev/stdin /etc/bme68x-sample/hall.mqtt-password' run quick_start
row 'sudo systemctl restart bme68x-sample@hall' by 'make check-target: tools/service-check-inside.sh starts its MQTT instance after the daemon-reload'
row 'bme68x-sample --format csv --prom-file /dev/shm/bme68x.prom >> air.csv' run prom_textfile
row 'sudo install -m 644 packaging/bme68x-sample.service /etc/systemd/system/' none 'needs systemd as the running init: ServiceUnit verifies the unit'
row 'sudo systemctl daemon-reload' run quick_start
row 'sudo systemctl enable --now bme68x-sample' none 'needs systemd as the running init: ServiceUnit runs its command line'
row 'sudo systemctl edit bme68x-sample' none 'needs systemd as the running init'
row 'systemctl stop' none 'needs systemd as the running init: SampleStop sends the signal it sends'
row 'bme68x-plot /var/log/bme68x-sample-hall.log air.png [WIDTHxHEIGHT]' run plot_log
row 'bme68x-sample --format csv --count 25 --interval 1000' run plot_log
row 'sudo apt install ./build-pi/packages/bme68x-sample_*_armhf.deb' none 'installs onto a Pi: the service check installs the host build the same way'
row 'sudo apt install ./build-pi/packages/bme68x-sample_*.deb' run quick_start
row 'sudo apt remove bme68x-sample' none 'removes from the machine: the service check removes the package under systemd'
row 'sudo apt purge bme68x-sample' by 'make check-target: tools/check-service.sh purges the package under systemd in a Debian root'
row 'sudo cp /etc/bme68x-sample/example.conf /etc/bme68x-sample/hall.conf' by 'make check-target: tools/check-service.sh sets up the instance so'
row 'tail -f /var/log/bme68x-sample-hall.log' run quick_start
row 'sudo ln -s /run/bme68x-sample/hall.prom /var/lib/prometheus/node-exporter/bme68x-hall.prom' run quick_start
row 'sudo systemctl enable --now bme68x-sample@hall' run quick_start
row 'journalctl -u bme68x-sample@hall' run quick_start
row 'sudo groupadd --system spi' none 'changes the groups of the machine: the package creates them where missing'
row 'sudo apt install i2c-tools' none 'installs onto the machine'
row 'i2cdetect -y 1' none 'needs an I2C bus with a sensor on it'
row 'ls /dev/spidev* /dev/i2c-*' none 'lists the devices of a board'
row 'bme68x-sample authors <bme68x-sample@example.org>' none 'the default Maintainer field, not a command'
row 'bme68x-sample --format csv --temp-offset 2.5 --derived --altitude 120 --gas-baseline air.baseline >> air.csv' by 'GasBaselineRun: runs it with these options on both boards, two days on virtual time, and reads every value back'
row 'tools/check-packages.sh BUILD_DIR [ARCH]' by 'package_test: runs it on this build'
row 'bme68x-sample --mode sequential --profile 100:100,133:100,166:100,200:100,233:100,266:100,300:100,333:100,366:100,400:100 --format csv >> scans.csv' by 'ScanReadme: runs it for one scan and times it on the trace'
row 'bme68x-sample --mode parallel --profile 320:5,100:2,100:10,100:30,200:5,200:5,200:5,320:5,320:5,320:5 --shared-ms 140 --format jsonl' by 'ScanReadme: runs it for one scan and times it on the trace'
row 'bme68x-plot --scan scans.csv scans.png' by 'ScanReadme: plots the CSV log of the first example with tools/plot-air'

# The copy of the tree, its build/ this build; programs found as installed.
tree=$work/tree
copy_fresh_tree "$source_dir" "$tree"
ln -s "$build" "$tree/build"
mkdir "$work/home" "$work/locks"
# The samplers' locks on their sensor in a directory of the test's own, so
# that other tests' samplers of the same simulated device never meet these.
export HOME=$work/home JOBS=2 BME68X_LOCK_DIR=$work/locks
sim_path=$build/app:$PATH
preload=$build/sim/preload/libbme68x_sim_preload.so

# Runs a command of the table in the tree, stdout into $work/out, stderr
# into $work/err. With a condition ($1, a shell test) it is stopped with
# SIGTERM as soon as the condition holds, and $stopped says whether it was
# still running then; without one it runs until it ends by itself. Its
# status is in $rc. Nothing waits a fixed time: the 300 s limit only ends a
# command that hangs, whatever the machine's load or a build takes.
in_tree() {
    local until=$1 command=$2 pid
    shift 2
    rc=0 stopped=0
    # Emptied here, before the condition is first tested, so that the last
    # command's output cannot meet it.
    : >"$work/out"
    : >"$work/err"
    (cd "$tree" && exec env "$@" timeout -s TERM 300 bash -c "$command") >>"$work/out" 2>>"$work/err" &
    pid=$!
    if [ -n "$until" ]; then
        until eval "$until" 2>/dev/null; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        # timeout passes the signal on to the command's whole process group.
        kill -0 "$pid" 2>/dev/null && stopped=1 && kill -TERM "$pid" 2>/dev/null
    fi
    wait "$pid" || rc=$?
    # The command has ended when every process it started has: a shell that
    # applies a redirection forks the sampler, and a stopped shell ends
    # before it; the next command on the same file would find it still
    # writing. timeout made the process group, named by its own pid.
    local tries=600
    while kill -0 -- "-$pid" 2>/dev/null; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { kill -KILL -- "-$pid" 2>/dev/null; fail "$command_under_test: left a process running"; }
        sleep 0.05
    done
}
# A condition for in_tree: a line of stdout matches the pattern.
printed() { grep -q -- "$1" "$work/out"; }
expect() {
    "$@" || { echo "--- stdout"; head -c 2000 "$work/out"; echo "--- stderr"; cat "$work/err"; } >&2
    "$@" || fail "$command_under_test: failed: $*"
}

air_knob_run() {
    in_tree "printed '^1, 30.00, '" "$1" BME68X_SIM_CLOCK=virtual
    expect grep -q '^1, 30.00, ' "$work/out"
}

chip_not_found_run() {
    in_tree "" "$1"
    expect test "$rc" -ne 0
    expect grep -q '^ID:0x60' "$work/out"
    expect grep -q 'Failed to initialize the device' "$work/err"
}

thousand_lines() {
    in_tree "" "$1"
    expect test "$(wc -l <"$work/out")" -eq 1000
    expect grep -q '^993, 22.50, ' "$work/out"
}

selftest_verdict() {
    in_tree "" "$1"
    expect test "$rc" -eq 0
    expect grep -qx 'self-test passed' "$work/out"
}

# Runs each command once, in order, each with status 0; false when they ran
# before.
run_once_in_order() {
    local marker=$work/ran-$1
    shift
    [ ! -e "$marker" ] || return 1
    touch "$marker"
    for command_under_test in "$@"; do
        in_tree "" "$command_under_test"
        expect test "$rc" -eq 0
    done
}

library_install() {
    run_once_in_order library 'cmake -S . -B build-lib -DCMAKE_BUILD_TYPE=RelWithDebInfo' \
        'cmake --build build-lib --target bme68x' \
        'cmake --install build-lib --component dev --prefix ~/.local' || return 0
    local triplet
    triplet=$(${CXX:-c++} -dumpmachine)
    for file in include/bme68x.h include/bme68x.hpp lib/"$triplet"/libbme68x.a lib/"$triplet"/cmake/bme68x \
        lib/"$triplet"/pkgconfig/bme68x.pc; do
        expect test -e "$HOME/.local/$file"
    done
}

# On the kernel board's programs through the preload library, on virtual
# time; a sampler stopped by SIGTERM at its second reading.
kernel_board_commands() {
    [[ $1 == *spidev0.1* ]] ||
        in_tree "$([[ $1 == *selftest* ]] || echo "printed '^2, 22.50, '")" "$1" \
            PATH="$build/app/linux:$PATH" LD_PRELOAD="$preload" BME68X_SIM_CLOCK=virtual \
            BME68X_SIM_I2C_ADDRESS="$([[ $1 == *0x77* ]] && echo 0x77 || echo 0x76)"
    case $1 in
    *spidev0.1*)
        # Only spidev0.0 is served: the message names the devices there are.
        # A machine with a spidev0.1 of its own keeps it untouched.
        if [ -e /dev/spidev0.1 ]; then
            echo "/dev/spidev0.1 is this machine's own: $1 not run" >&2
            return
        fi
        in_tree "" "$1" PATH="$build/app/linux:$PATH" LD_PRELOAD="$preload"
        expect test "$rc" -eq 1
        expect grep -q '^bme68x-sample: /dev/spidev0.1 does not exist; the SPI devices here: /dev/spidev0.0' "$work/err"
        ;;
    *selftest*)
        expect test "$rc" -eq 0
        expect grep -qx 'self-test passed' "$work/out"
        ;;
    *)
        expect test "$stopped" -eq 1
        expect grep -q '^2, 22.50, ' "$work/out"
        ;;
    esac
}

kernel_board_build() {
    run_once_in_order pi \
        'cmake -S . -B build-pi -DBME68X_BOARD=linux' \
        'cmake --build build-pi -j' \
        'make package BUILD=build-pi CMAKE_FLAGS=-DBME68X_BOARD=linux' || return 0
    command_under_test=build-pi/app/bme68x-sample
    in_tree "printed '^2, 22.50, '" "$command_under_test" LD_PRELOAD="$preload" BME68X_SIM_CLOCK=virtual
    expect grep -q '^spidev /dev/spidev0.0 open OK!' "$work/out"
    # Given no build type, the build is an optimised one.
    expect grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$tree/build-pi/CMakeCache.txt"
    expect grep -q '^2, 22.50, ' "$work/out"
    expect test -n "$(compgen -G "$tree/build-pi/packages/bme68x-sample_*.deb")"
}

# Two runs appended to one file: the first writes the header, and both
# leave whole lines.
appended_logs() {
    rm -f "$tree/air.csv"
    local reading='^2, '
    [[ $1 != *csv\ * ]] || reading='^[^,]*,2,'
    in_tree "test \$(grep -c '$reading' '$tree/air.csv') -ge 1" "$1" PATH="$sim_path" BME68X_SIM_CLOCK=virtual
    in_tree "test \$(grep -c '$reading' '$tree/air.csv') -ge 2" "$1" PATH="$sim_path" BME68X_SIM_CLOCK=virtual
    expect test "$(tail -c 1 "$tree/air.csv" | od -An -c | tr -d ' ')" = '\n'
    if [[ $1 == *csv\ *csv ]]; then
        expect test "$(grep -c '^time,' "$tree/air.csv")" -eq 2
        expect /usr/bin/env python3 -c 'import csv, sys
rows = [r for r in csv.reader(open(sys.argv[1], newline="")) if r[0] != "time"]
assert len(rows) > 2 and all(len(r) == 8 for r in rows), rows[:3]' "$tree/air.csv"
    else
        expect test "$(grep -c '^Sample, ' "$tree/air.csv")" -eq 2
    fi
}

# start_broker NAME [CONFIG_LINE]...: a mosquitto of our own on loopback, at
# a port of its own (never 1883), with these lines of configuration; its
# port in $port. $login holds the options a client needs to connect.
login=()
start_broker() {
    local name=$1 pid
    shift
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 20000))
        # Run as root, mosquitto would become the user mosquitto, who cannot
        # read this test's files.
        printf '%s\n' "listener $port 127.0.0.1" "user $(id -un)" "$@" >"$work/$name.conf"
        mosquitto -c "$work/$name.conf" >"$work/$name.log" 2>&1 &
        pid=$!
        started+=("$pid")
        # Up when it says it runs (a port that answers may be another
        # broker's); gone when the port was taken.
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            grep -q ' running$' "$work/$name.log" && return 0
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
    done
    fail "no broker could be started: $(tail -n 3 "$work/$name.log")"
}

# Published to a broker of our own on loopback: mosquitto_pub takes its port
# from its configuration file, as a user's would take the broker's host.
mqtt_publish() {
    local port subscriber
    login=()
    start_broker plain-broker 'allow_anonymous true'
    mosquitto_sub -h 127.0.0.1 -p "$port" -t sensors/air >"$work/received" &
    subscriber=$!
    started+=("$subscriber")
    # Subscribed once a probe on the topic comes back.
    for _ in $(seq 50); do
        mosquitto_pub -h 127.0.0.1 -p "$port" -t sensors/air -m probe || true
        grep -q probe "$work/received" && break
        sleep 0.1
    done
    mkdir -p "$HOME/.config"
    printf '%s\n' "-h 127.0.0.1" "-p $port" >"$HOME/.config/mosquitto_pub"
    in_tree "test \$(grep -vc '^probe\$' '$work/received') -ge 3" "$1" PATH="$sim_path" BME68X_SIM_CLOCK=virtual
    kill "$subscriber"
    grep -v '^probe$' "$work/received" | head -3 >"$work/records"
    expect test "$(wc -l <"$work/records")" -eq 3
    expect /usr/bin/env python3 -c 'import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    assert o["sensor"] == "hall" and o["sample"] >= 1, o' "$work/records"
}

# The quick start followed from its first step to the device in Home
# Assistant, its commands in the order it gives them, on the kernel board's
# package through the preload library. Each command has its stand-in here:
# the clone is this tree, the package is unpacked into a scratch root, the
# settings file is the one the quick start shows, the broker is a mosquitto
# of our own that asks for the user and password (its host and port put in
# MQTT_URL), daemon-reload runs the package's generator, and the instance
# starts as the unit starts it: the generator's environment and credential,
# the unit's log, the package's start script and program. A command the
# quick start gains without a stand-in here fails.
quick_start() {
    [ ! -e "$work/ran-quick-start" ] || return 0
    touch "$work/ran-quick-start"
    local pi=$work/pi root=$work/pi/root password=hall-pw-4711 cwd command conf subscriber
    local instance='' log=$work/pi/root/var/log/bme68x-sample-hall.log journal=$work/pi/journal
    mkdir -p "$pi/home" "$root/etc/bme68x-sample" "$root/var/log" "$root/var/lib/bme68x-sample" \
        "$root/run/bme68x-sample" "$pi/generated" "$pi/credentials"
    cwd=$pi/home
    mosquitto_passwd -c -b "$pi/passwords" hall "$password" >/dev/null
    login=(-u hall -P "$password")
    start_broker pi-broker 'allow_anonymous false' "password_file $pi/passwords"
    quick_start_text "$source_dir/README.md" >"$pi/quick-start.md"
    # The quick start's settings file: its first conf block.
    conf_block "$pi/quick-start.md" >"$pi/hall.conf"
    grep -q '^MQTT_URL=mqtt://' "$pi/hall.conf" || fail "the quick start's settings file sets no MQTT_URL"
    mapfile -t steps < <(shell_commands "$pi/quick-start.md")
    for command in "${steps[@]}"; do
        command_under_test=$command
        echo "quick start: $command"
        case $command in
        'sudo raspi-config') ;;
        'sudo apt install '[a-z]*)
            # Installed here: the suite's own packages.
            for package in ${command#sudo apt install }; do
                dpkg-query -W -f '${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed ||
                    fail "$command: $package is not installed here"
            done
            ;;
        'git clone '*' bme68x-sample') ln -s "$tree" "$cwd/bme68x-sample" ;;
        'cd bme68x-sample') cwd=$cwd/bme68x-sample ;;
        'make package '*)
            rc=0
            (cd "$cwd" && bash -c "$command") >"$work/out" 2>"$work/err" || rc=$?
            expect test "$rc" -eq 0
            ;;
        'sudo apt install ./'*.deb)
            local debs=()
            mapfile -t debs < <(cd "$cwd" && compgen -G "${command#sudo apt install }")
            expect test "${#debs[@]}" -eq 1
            dpkg-deb -x "$cwd/${debs[0]}" "$root"
            ;;
        'sudo nano /etc/bme68x-sample/hall.conf')
            sed "s#^MQTT_URL=mqtt://[^/]*#MQTT_URL=mqtt://127.0.0.1:$port#" "$pi/hall.conf" \
                >"$root/etc/bme68x-sample/hall.conf"
            ;;
        'sudo install -m 600 -o root -g root /dev/stdin /etc/bme68x-sample/hall.mqtt-password')
            printf '%s\n' "$password" | install -m 600 /dev/stdin "$root/etc/bme68x-sample/hall.mqtt-password"
            ;;
        'sudo systemctl daemon-reload')
            BME68X_CONF_DIR=$root/etc/bme68x-sample \
                BME68X_SETTINGS_READ=$root/usr/libexec/bme68x-sample/settings-read \
                "$root/lib/systemd/system-generators/bme68x-sample-mqtt" "$pi/generated"
            ;;
        'sudo systemctl enable --now bme68x-sample@hall')
            quick_start_instance
            ;;
        'journalctl -u bme68x-sample@hall')
            # Read once the instance has run, below.
            expect test -n "$instance"
            ;;
        'tail -f /var/log/bme68x-sample-hall.log')
            expect test -n "$instance"
            ;;
        *) fail "the quick start has a step this test cannot follow: $command" ;;
        esac
    done
    expect test -n "$instance"
    # The device's discovery configs, retained on the broker, and the log's
    # rows: then the instance is stopped as systemctl stops it.
    mosquitto_sub -h 127.0.0.1 -p "$port" "${login[@]}" -t 'homeassistant/#' -v >"$pi/discovery" &
    subscriber=$!
    started+=("$subscriber")
    for _ in $(seq 600); do
        [ "$(grep -c '/config {' "$pi/discovery")" -ge 4 ] && [ "$(grep -c ',hall$' "$log")" -ge 2 ] && break
        kill -0 "$instance" 2>/dev/null || break
        sleep 0.1
    done
    kill -TERM "$instance" 2>/dev/null || true
    rc=0
    wait "$instance" || rc=$?
    kill "$subscriber" 2>/dev/null || true
    command_under_test='the quick start, its instance stopped'
    echo "--- the instance's journal" >&2
    cat "$journal" >&2
    expect test "$rc" -eq 0
    expect grep -q 'i2c /dev/i2c-1 open OK!' "$journal"
    expect grep -q '^time,sample,' "$log"
    expect test "$(grep -c ',hall$' "$log")" -ge 2
    expect /usr/bin/env python3 -c 'import json, sys
configs = {}
for line in open(sys.argv[1]):
    topic, _, payload = line.rstrip("\n").partition(" ")
    if topic.endswith("/config"):
        configs[topic] = json.loads(payload)
classes = {c.get("device_class") for c in configs.values()}
assert len(configs) >= 4 and {"temperature", "humidity"} <= classes, configs
for config in configs.values():
    assert "hall" in json.dumps(config["device"]), config' "$pi/discovery"
    quick_start_prometheus
}

# The quick start's Prometheus steps on a Pi where steps 1 to 3 are done:
# the settings file it shows (its Prometheus file moved into the scratch
# root, as the start script's directory is), the instance started, the link
# into a node exporter's directory of our own; the exporter reads the
# sensor's metrics through it, and none once the instance is stopped.
quick_start_prometheus() {
    local exporter=$root/var/lib/prometheus/node-exporter page
    rm -rf "$pi/generated" "$root/etc/bme68x-sample"/hall.*
    mkdir -p "$pi/generated"
    quick_start_text "$source_dir/README.md" '### Prometheus instead of Home Assistant' >"$pi/prometheus.md"
    mapfile -t steps < <(shell_commands "$pi/prometheus.md")
    conf_block "$pi/prometheus.md" | sed "s#/run/bme68x-sample/#$root/run/bme68x-sample/#" \
        >"$root/etc/bme68x-sample/hall.conf"
    grep -q '^PROM_FILE=' "$root/etc/bme68x-sample/hall.conf" ||
        fail "the quick start's Prometheus settings file sets no PROM_FILE"
    instance=''
    for command in "${steps[@]}"; do
        command_under_test=$command
        echo "quick start, Prometheus: $command"
        case $command in
        'sudo systemctl enable --now bme68x-sample@hall') quick_start_instance ;;
        # The service check runs Debian's exporter; here its directory stands in.
        'sudo apt install prometheus-node-exporter') mkdir -p "$exporter" ;;
        'sudo ln -s /run/bme68x-sample/hall.prom /var/lib/prometheus/node-exporter/bme68x-hall.prom')
            ln -s "$root/run/bme68x-sample/hall.prom" "$exporter/bme68x-hall.prom"
            ;;
        *) fail "the quick start's Prometheus steps have one this test cannot follow: $command" ;;
        esac
    done
    expect test -n "$instance"
    page=$exporter/bme68x-hall.prom
    for _ in $(seq 600); do
        grep -q '^bme68x_temperature_celsius{sensor="hall"} ' "$page" 2>/dev/null && break
        kill -0 "$instance" 2>/dev/null || break
        sleep 0.1
    done
    command_under_test='the quick start for Prometheus, its page read through the link'
    expect grep -q '^bme68x_temperature_celsius{sensor="hall"} ' "$page"
    if command -v promtool >/dev/null; then
        expect promtool check metrics <"$page"
    fi
    kill -TERM "$instance" 2>/dev/null || true
    rc=0
    wait "$instance" || rc=$?
    expect test "$rc" -eq 0
    # As the unit's ExecStopPost after a clean stop: the link leads nowhere.
    env -i PATH="$PATH" SERVICE_RESULT=success sh "$pi/instance-start" --stopped hall
    expect test ! -e "$page"
}

# The instance of the quick start, started as the unit and the generator's
# drop-in say: the unit's log as standard output, the drop-in's environment,
# its credential in a directory of its own, the package's start script with
# its places moved into the scratch root. Its PID in $instance.
quick_start_instance() {
    local unit=$root/usr/lib/systemd/system/bme68x-sample@.service
    local dropin=$pi/generated/bme68x-sample@hall.service.d/50-mqtt.conf
    local start=$pi/instance-start credential environment=()
    expect grep -qxF 'ExecStart=/usr/libexec/bme68x-sample/instance-start %i' "$unit"
    expect grep -qxF 'StandardOutput=append:/var/log/bme68x-sample-%i.log' "$unit"
    # An instance with MQTT_URL has the generator's drop-in, one without none.
    if grep -q '^MQTT_URL=' "$root/etc/bme68x-sample/hall.conf"; then
        expect test -f "$dropin"
        while IFS= read -r line; do
            environment+=("$line")
        done < <(sed -n 's/^Environment=//p' "$dropin")
        credential=$(sed -n 's/^LoadCredential=mqtt-password://p' "$dropin")
        # The generator read the settings of the scratch root.
        expect test "$credential" = "$root/etc/bme68x-sample/hall.mqtt-password"
        install -m 400 "$credential" "$pi/credentials/mqtt-password"
    fi
    sed -e "s#^program=/usr/bin/bme68x-sample\$#program=$root/usr/bin/bme68x-sample#" \
        -e "s#^reader=/usr/libexec/bme68x-sample/settings-read\$#reader=$root/usr/libexec/bme68x-sample/settings-read#" \
        -e "s#^conf_dir=/etc/bme68x-sample\$#conf_dir=$root/etc/bme68x-sample#" \
        -e "s#^prom_dir=/run/bme68x-sample\$#prom_dir=$root/run/bme68x-sample#" \
        "$root/usr/libexec/bme68x-sample/instance-start" >"$start"
    env -i PATH="$PATH" "${environment[@]}" STATE_DIRECTORY="$root/var/lib/bme68x-sample" \
        CREDENTIALS_DIRECTORY="$pi/credentials" LD_PRELOAD="$preload" \
        sh "$start" hall >>"$log" 2>"$journal" &
    instance=$!
    started+=("$instance")
}

# One test run by name, as the developers' part shows, in a build tree of
# its own that holds this build's test files: ctest writes its logs there,
# not into the build the suite runs from.
one_test() {
    local copy=$work/one-test/build
    (cd "$build" && find . -name CTestTestfile.cmake) | while read -r file; do
        mkdir -p "$copy/$(dirname "$file")"
        cp "$build/$file" "$copy/$file"
    done
    rc=0
    (cd "$work/one-test" && bash -c "$1") >"$work/out" 2>"$work/err" || rc=$?
    expect test "$rc" -eq 0
    expect grep -q '^100% tests passed, 0 tests failed out of 1$' "$work/out"
}

prom_textfile() {
    local dir=$work/node-exporter
    mkdir -p "$dir"
    in_tree "grep -q '^bme68x_temperature_celsius ' '$dir/bme68x.prom'" \
        "${1//\/dev\/shm/$dir}" PATH="$sim_path" BME68X_SIM_CLOCK=virtual
    expect grep -q '^time,' "$tree/air.csv"
    expect grep -q '^bme68x_temperature_celsius 22.5' "$dir/bme68x.prom"
    if command -v promtool >/dev/null; then
        expect promtool check metrics <"$dir/bme68x.prom"
    fi
}

# The picture's log made as the README says, on virtual time.
plot_log() {
    [ ! -e "$work/ran-plot" ] || return 0
    touch "$work/ran-plot"
    command_under_test='bme68x-sample --format csv --count 25 --interval 1000'
    in_tree "" "$command_under_test" PATH="$sim_path" BME68X_SIM_CLOCK=virtual
    expect test "$rc" -eq 0
    cp "$work/out" "$work/bme68x-sample.csv"
    command_under_test='bme68x-plot /var/log/bme68x-sample-hall.log air.png [WIDTHxHEIGHT]'
    in_tree "" "tools/plot-air $work/bme68x-sample.csv air.png 640x480"
    expect test "$rc" -eq 0
    expect test "$(head -c 4 "$tree/air.png" | od -An -c | tr -d ' ')" = '211PNG'
}

# Every quoted reference to a section names one of its headings: outside
# code, a double-quoted text that starts with a capital letter is one (a
# quoted message goes in code, or starts in lower case).
mapfile -t headings < <(awk '/^ *```/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ /, ""); print }' \
    "$source_dir/README.md")
declare -A heading
for h in "${headings[@]}"; do heading[$h]=1; done
mapfile -t references < <(awk '
    /^ *```/ { fenced = !fenced; next }
    !fenced { text = text " " $0 }
    END {
        gsub(/`[^`]*`/, "", text)
        gsub(/  +/, " ", text)
        while (match(text, /"[A-Z][^"]*"/)) {
            print substr(text, RSTART + 1, RLENGTH - 2)
            text = substr(text, RSTART + RLENGTH)
        }
    }' "$source_dir/README.md" | sort -u)
[ ${#references[@]} -gt 10 ] || fail "only ${#references[@]} section references found in README.md"
for reference in "${references[@]}"; do
    [ -n "${heading[$reference]+set}" ] || fail "README.md refers to a section it does not have: \"$reference\""
done

# Every command shown has its entry, every entry is shown.
mapfile -t shown < <(readme_commands "$source_dir/README.md")
[ ${#shown[@]} -gt 20 ] || fail "only ${#shown[@]} commands found in README.md"
declare -A in_readme
for command in "${shown[@]}"; do
    in_readme[$command]=1
    [ -n "${how[$command]+set}" ] || fail "README.md shows a command no test knows: $command"
done
for command in "${!how[@]}"; do
    [ -n "${in_readme[$command]+set}" ] || fail "the table has a command README.md no longer shows: $command"
done

for command in "${shown[@]}"; do
    read -r kind detail <<<"${how[$command]}"
    command_under_test=$command
    case $kind in
    run) "$detail" "$command" && echo "run here: $command" ;;
    by | none) echo "not run here: $command ($kind ${how[$command]#* })" ;;
    *) fail "bad table entry for $command" ;;
    esac
done
echo "readme: ${#shown[@]} commands, each run or accounted for"
