#!/usr/bin/env bash
# The systemd unit: systemd's own checker has nothing to say about it, its
# sandbox keeps a low exposure score, and its start command asks for the CSV
# header only while the log is empty.
set -euo pipefail
unit=$1
# shellcheck source=unit_checks.sh
. "$(dirname "$0")/unit_checks.sh"
name=$(basename "$unit")
cp "$unit" "$scratch/$name"

check_unit "$scratch/$name" "/dev/i2c-1:rw /dev/spidev0.0:rw"

# The start command, run by sh with the program replaced by a stand-in that
# prints its arguments into the log, as systemd would after unescaping "$$".
line=$(grep '^ExecStart=' "$unit")
prefix="ExecStart=/bin/sh -c '"
[[ $line == "$prefix"*"'" ]] || fail "ExecStart is not a single-quoted sh -c command: $line"
script=${line#"$prefix"}
script=${script%"'"}
script=${script//'$$'/'$'}
program=/usr/bin/bme68x-sample
[[ $script == *"exec $program "* ]] || fail "ExecStart does not exec $program: $script"
printf '#!/bin/sh\necho "$*"\n' >"$scratch/stand-in"
chmod +x "$scratch/stand-in"
script=${script//"$program"/"$scratch/stand-in"}
log=$scratch/air.csv
: >"$log"
for run in 1 2 3; do
    sh -c "$script" >>"$log"
done
expected="--format csv --max-failures 10
--format csv --no-header --max-failures 10
--format csv --no-header --max-failures 10"
[ "$(cat "$log")" = "$expected" ] || fail "arguments of three starts: $(cat "$log")"
grep -qx 'StandardOutput=append:/var/log/bme68x-sample.csv' "$unit" || fail "log is not appended to"
echo "unit verified"
