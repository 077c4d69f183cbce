#!/usr/bin/env bash
# A week of simulated air in one service instance: instance-start with the
# settings of the program's own values, the kernel board's sampler through
# the preload library on virtual time, seven starts of a day each on one
# log, then one ended by SIGTERM. One baseline is learned on the first day
# and kept across the restarts: every later day warms up and is ready, never
# learning again, its baseline where the first day left it; a gas event each
# midday lowers the ratio, which comes back after it.
#
#   tests/packaging/service_baseline_test.sh PACKAGING_DIR SAMPLER PRELOAD
set -euo pipefail
packaging=$1 sampler=$2 preload=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
python=python3
python3 -c 'import pandas' 2>/dev/null || python=/usr/bin/python3

# The sampler of one day a start (COUNT readings), through the preload
# library; a sanitized one lets the library come before its runtime.
printf '#!/bin/sh\nexec env LD_PRELOAD=%s ASAN_OPTIONS=verify_asan_link_order=0 %s ${COUNT:+--count $COUNT} "$@"\n' \
    "$preload" "$sampler" >"$scratch/sampler"
chmod +x "$scratch/sampler"
start=$scratch/instance-start
mkdir "$scratch/etc" "$scratch/run" "$scratch/state"
sed -e "s#^program=/usr/bin/bme68x-sample\$#program=$scratch/sampler#" \
    -e "s#^reader=/usr/libexec/bme68x-sample/settings-read\$#reader=$packaging/settings-read#" \
    -e "s#^conf_dir=/etc/bme68x-sample\$#conf_dir=$scratch/etc#" \
    -e "s#^prom_dir=/run/bme68x-sample\$#prom_dir=$scratch/run#" "$packaging/instance-start" >"$start"
grep -qxF "program=$scratch/sampler" "$start" || fail "instance-start has no line program= to move"
printf '%s\n' BUS=i2c TEMP_OFFSET=2.5 DERIVED=yes ALTITUDE=120 GAS_BASELINE=yes INTERVAL=60000 \
    >"$scratch/etc/hall.conf"

log=$scratch/hall.log
: >"$log"
# The instance's settings file and the unit's state directory, as systemd
# gives it; the simulated air of a day. Run in a subshell, which it
# replaces, so a signal reaches the sampler.
instance() {
    exec env -i PATH="$PATH" STATE_DIRECTORY="$scratch/state" \
        BME68X_SIM_CLOCK=virtual BME68X_SIM_GAS_HUMIDITY=0.05 BME68X_SIM_SETTLE=3 \
        BME68X_SIM_WARM=2.5 BME68X_SIM_HUMIDITY_SWING=30:70 "$@" sh "$start" hall
}
for day in 1 2 3 4 5 6 7; do
    event=()
    [ "$day" -eq 1 ] || event=(BME68X_SIM_GAS_EVENT=12:00-14:00:10)
    # The first day is two, so that its baseline is ready.
    count=1440
    [ "$day" -eq 1 ] && count=2880
    (instance COUNT=$count "${event[@]}") >>"$log" 2>"$scratch/err.$day" ||
        fail "day $day: status $?: $(cat "$scratch/err.$day")"
done
[ "$(ls -A "$scratch/state")" = hall.baseline ] || fail "state directory: $(ls -A "$scratch/state")"
learned=$(cat "$scratch/state/hall.baseline")

# A stop ends the eighth start: what it learned is written.
(instance) >>"$log" 2>"$scratch/err.8" &
pid=$!
until [ "$(wc -l <"$log")" -gt $((8 * 1440 + 200)) ]; do sleep 0.1; done
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[ $rc -eq 0 ] || fail "the stopped start ended with status $rc"
[ "$(cat "$scratch/state/hall.baseline")" != "$learned" ] || fail "the stop lost what was learned"

"$python" - "$log" <<'PY' || fail "the week's log"
import sys
import pandas
frame = pandas.read_csv(sys.argv[1], keep_default_na=False, na_values=[""])
for column in ["temperature_c", "humidity_pct", "temperature_raw_c", "humidity_raw_pct",
               "dew_point_c", "absolute_humidity_gm3", "sea_level_pressure_pa", "gas_ratio",
               "gas_baseline_ohm", "gas_state", "sensor"]:
    assert column in frame.columns, column
# One header: the samples count from 1 at each start.
starts = list(frame.index[frame["sample"] == 1])
assert len(starts) == 8, starts
days = [frame.iloc[a:b] for a, b in zip(starts, starts[1:] + [len(frame)])]
first = days[0]
states = list(dict.fromkeys(first["gas_state"]))
assert states == ["warming_up", "learning", "ready"], states
baseline = first["gas_baseline_ohm"].iloc[-1]
for n, day in enumerate(days[1:], start=2):
    states = list(dict.fromkeys(day["gas_state"]))
    assert states == ["warming_up", "ready"], (n, states)
    drift = abs(day["gas_baseline_ohm"] / baseline - 1).max()
    assert drift < 0.01, (n, drift)
    if n == 8:
        continue
    hour = (day["sample"] * 60.14259) / 3600
    ready = day["gas_state"] == "ready"
    during = day[ready & (hour > 12.05) & (hour < 13.95)]["gas_ratio"]
    clean = day[ready & ((hour < 11.95) | (hour > 14.05))]["gas_ratio"]
    assert len(during) > 100 and during.max() < 0.7, (n, during.max())
    assert abs(clean - 1).max() < 0.1, (n, abs(clean - 1).max())
assert (frame["temperature_c"] - 22.5).abs().max() < 0.01
print("a week kept one baseline")
PY
