#!/usr/bin/env bash
# The systemd unit: systemd's own checker has nothing to say about it, its
# sandbox keeps a low exposure score, and its start command asks for the CSV
# header only while the log is empty.
set -euo pipefail
unit=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
name=$(basename "$unit")
cp "$unit" "$scratch/$name"

# Unknown keys and bad values are only warnings: any output is a failure.
said=$(cd "$scratch" && systemd-analyze verify --man=no "./$name" 2>&1) || fail "verify: $said"
[ -z "$said" ] || fail "verify: $said"

# The sandbox as systemd rates it: overall at most 1.5 on its scale of 0
# (tight) to 10 (none), the essentials in force, and a device list holding
# the sensor's devices only. The report goes to grep as a here-string: in a
# pipe, grep -q leaving at its first match can kill the writer with SIGPIPE,
# which pipefail counts as a failure.
said=$(systemd-analyze security --offline=yes --no-pager --threshold=15 "$scratch/$name" 2>&1) ||
    fail "exposure: $(echo "$said" | tail -n 1)"
for check in User=/DynamicUser= NoNewPrivileges= ProtectSystem= ProtectHome= PrivateTmp= \
    PrivateNetwork=; do
    grep -q "^✓ $check " <<<"$said" || fail "$check not in force: $(grep " $check " <<<"$said")"
done
grep -q '^✓ ProtectSystem= .*strict' <<<"$said" || fail "ProtectSystem is not strict"
devices=$(sed -n 's/^✗ DeviceAllow= .*device ACL with some special devices: //p' <<<"$said" |
    tr ' ' '\n' | grep -E '^(/dev/|char-|block-)' | grep -vx 'char-rtc:r' | sort | tr '\n' ' ')
[ "$devices" = "/dev/i2c-1:rw /dev/spidev0.0:rw " ] || fail "devices allowed: '$devices'"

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
