#!/usr/bin/env bash
# Configuring for the wiringPi board stops at once, saying what to install
# and how to point CMake at it, when the library or one of its two headers
# is missing; with all three it configures.
#
#   tests/packaging/wiringpi_config_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-wiringpi.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib" "$work/no-headers" "$work/one-header" "$work/headers"
: >"$work/lib/libwiringPi.a"
: >"$work/one-header/wiringPi.h"
: >"$work/headers/wiringPi.h"
: >"$work/headers/wiringPiSPI.h"

# Each case: name | library | include directory | what the configure says
# (empty: it must configure).
cases=(
    "no library|$work/lib/libwiringPi.so|$work/headers|wiringPi library (libwiringPi) not found"
    "no headers|$work/lib/libwiringPi.a|$work/no-headers|wiringPi headers (wiringPi.h, wiringPiSPI.h) not found"
    "no SPI header|$work/lib/libwiringPi.a|$work/one-header|wiringPi headers (wiringPi.h, wiringPiSPI.h) not found"
    "all there|$work/lib/libwiringPi.a|$work/headers|"
)
status=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name library include_dir message <<<"$entry"
    rc=0
    cmake -S "$source_dir" -B "$work/build-${name// /-}" -DBME68X_BOARD=wiringpi -DBUILD_TESTING=OFF \
        -DWIRINGPI_LIBRARY="$library" -DWIRINGPI_INCLUDE_DIR="$include_dir" \
        >"$work/log" 2>&1 || rc=$?
    # CMake wraps the message; compare it with the line breaks taken out.
    said=$(tr -s ' \n' ' ' <"$work/log")
    if [ -z "$message" ]; then
        [ $rc -eq 0 ] || { echo "$name: did not configure"; cat "$work/log"; status=1; }
    elif [ $rc -eq 0 ] || [[ $said != *"$message"* ]] ||
        [[ $said != *"wiringPi 3.x"* ]] || [[ $said != *"-DWIRINGPI_LIBRARY="* ]] ||
        [[ $said != *"-DWIRINGPI_INCLUDE_DIR="* ]]; then
        echo "$name: expected a failed configure saying \"$message\" and what to do; got:"
        cat "$work/log"
        status=1
    else
        echo "$name: $message"
    fi
done
exit $status
