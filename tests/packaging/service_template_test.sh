#!/usr/bin/env bash
# The service template: systemd's checker has nothing to say about an
# instance of it, its sandbox keeps a low exposure score and allows the SPI
# and I2C devices only, and its start script turns each settings file into
# the sampler's options, the CSV header only while the log is empty, refuses
# a mistake in the file with status 2 and the file, line and key, and takes
# the Prometheus file away after a clean stop.
#
#   tests/packaging/service_template_test.sh PACKAGING_DIR SAMPLER
#
# SAMPLER is the kernel board's bme68x-sample, the program the package
# ships: the start script asks it whether it takes each value.
# BME68X_LAUNCHER starts it in a cross build (the emulator).
set -euo pipefail
packaging=$1
sampler=$2
# shellcheck source=unit_checks.sh
. "$(dirname "$0")/unit_checks.sh"

# The script's three places moved into the scratch folder, and the sampler
# replaced by a stand-in that prints its arguments but lets the real one
# answer the script's questions (each ends in --version).
start=$scratch/instance-start
mkdir "$scratch/etc" "$scratch/run"
sed -e "s#^program=/usr/bin/bme68x-sample\$#program=$scratch/stand-in#" \
    -e "s#^reader=/usr/libexec/bme68x-sample/settings-read\$#reader=$packaging/settings-read#" \
    -e "s#^conf_dir=/etc/bme68x-sample\$#conf_dir=$scratch/etc#" \
    -e "s#^prom_dir=/run/bme68x-sample\$#prom_dir=$scratch/run#" "$packaging/instance-start" >"$start"
chmod +x "$start"
for place in "program=$scratch/stand-in" "reader=$packaging/settings-read" "conf_dir=$scratch/etc" \
    "prom_dir=$scratch/run"; do
    grep -qxF "$place" "$start" || fail "instance-start has no line ${place%%=*}= to move"
done
grep -qxF 'exec "$program" "$@"' "$start" || fail "instance-start does not exec the sampler"
printf '#!/bin/sh\nfor last; do :; done\n[ "$last" != --version ] || exec %s "%s" "$@"\necho "$*"\n' \
    "${BME68X_LAUNCHER:-}" "$sampler" >"$scratch/stand-in"
chmod +x "$scratch/stand-in"

unit=$scratch/bme68x-sample@hall.service
for line in 'ExecStart=/usr/libexec/bme68x-sample/instance-start %i' \
    'ExecStopPost=/usr/libexec/bme68x-sample/instance-start --stopped %i'; do
    grep -qxF "$line" "$packaging/bme68x-sample@.service" || fail "the template has no $line"
done
sed "s#^\(ExecStart\|ExecStopPost\)=/usr/libexec/bme68x-sample/instance-start #\1=$start #" \
    "$packaging/bme68x-sample@.service" >"$unit"
check_unit "$unit" "char-i2c:rw char-spidev:rw"
for line in 'StandardOutput=append:/var/log/bme68x-sample-%i.log' \
    'RuntimeDirectory=bme68x-sample' \
    'SupplementaryGroups=spi i2c' 'RestartPreventExitStatus=2' 'StateDirectory=bme68x-sample' \
    'InaccessiblePaths=-/dev/shm -/dev/mqueue -/run/lock'; do
    grep -qxF "$line" "$unit" || fail "the template has no $line"
done

conf=$scratch/etc/hall.conf
# starts_with TEXT: the settings file holds TEXT (printf %b); the options
# the script gives for the instance "hall" on an empty log are in $got, its
# status in $rc, its stderr in $said.
starts_with() {
    printf '%b' "$1" >"$conf"
    rc=0
    got=$(env -i PATH="$PATH" sh "$start" hall 2>"$scratch/said") || rc=$?
    said=$(cat "$scratch/said")
}

# Each settings file, and the options it gives.
cases=(
    "|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall"
    "BUS=i2c|--format csv --max-failures 10 --i2c /dev/i2c-1 --tag sensor=hall"
    "# a comment\n\n  BUS = i2c\nDEVICE=/dev/i2c-3\nADDRESS=0x77\n|--format csv --max-failures 10 --i2c /dev/i2c-3 --address 0x77 --tag sensor=hall"
    "DEVICE=/dev/spidev0.1\nINTERVAL=5000\nHEATER=off|--format csv --max-failures 10 --spi /dev/spidev0.1 --tag sensor=hall --interval 5000 --heater off"
    "PROM_FILE=/run/bme68x-sample/hall.prom|--format csv --max-failures 10 --spi /dev/spidev0.0 --prom-file $scratch/run/hall.prom --tag sensor=hall"
    "FORMAT=influx\nTAG=attic\nMAX_FAILURES=3|--format influx --max-failures 3 --spi /dev/spidev0.0 --tag sensor=attic"
    "FORMAT=jsonl\nHEATER=\"320:150\"|--format jsonl --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --heater 320:150"
    "TAG='living room'\r\n|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=living room"
    "MODE=parallel\nPROFILE=320:5,100:2\nSHARED_MS=140\nBUS=i2c|--format csv --max-failures 10 --i2c /dev/i2c-1 --tag sensor=hall --mode parallel --profile 320:5,100:2 --shared-ms 140"
    "INTERVAL=\nHEATER=|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall"
    "TEMP_OFFSET=2.5\nDERIVED=yes\nALTITUDE=120\nGAS_BASELINE=yes|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --temp-offset 2.5 --altitude 120 --derived --gas-baseline /var/lib/bme68x-sample/hall.baseline"
    "DERIVED=no\nGAS_BASELINE=no|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall"
)
for entry in "${cases[@]}"; do
    settings=${entry%%|*}
    expected=${entry#*|}
    starts_with "${settings//\/run\/bme68x-sample/$scratch/run}"
    [ $rc -eq 0 ] && [ "$got" = "$expected" ] || fail "'$settings' gave ($rc): $got $said"
done
# The gas baseline goes in the state directory systemd names.
printf 'GAS_BASELINE=yes\n' >"$conf"
got=$(env -i PATH="$PATH" STATE_DIRECTORY=/srv/state sh "$start" hall)
[ "$got" = "--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --gas-baseline /srv/state/hall.baseline" ] ||
    fail "STATE_DIRECTORY=/srv/state gave: $got"
# A value with a space is one argument.
starts_with "TAG=living room"
sed "s#^program=.*#program=$scratch/count-args#" "$start" >"$scratch/start-count"
printf '#!/bin/sh\nfor last; do :; done\n[ "$last" != --version ] || exec %s "%s" "$@"\necho $#\n' \
    "${BME68X_LAUNCHER:-}" "$sampler" >"$scratch/count-args"
chmod +x "$scratch/count-args"
[ "$(env -i PATH="$PATH" sh "$scratch/start-count" hall)" = 8 ] || fail "TAG=living room is not one argument"

# Each mistake, on the line it is on: status 2 (no restart) and one line
# naming the file, the line and the key. A value the sampler refuses has
# the sampler's own reason, which names the option.
mistakes=(
    "ADDRES=0x77|:1: unknown key ADDRES (did you mean ADDRESS?)"
    "BUS=i2c\naddress=0x77|:2: unknown key address (did you mean ADDRESS?)"
    "NOISE=1|:1: unknown key NOISE"
    "BUS=i2c\n\nBUS=spi|:3: BUS is given twice (first on line 1)"
    "BUS i2c|:1: not KEY=value: BUS i2c"
    "BUS=uart|:1: BUS is 'uart', not spi or i2c"
    "INTERVAL=soon|:1: INTERVAL: bad value for --interval"
    "BUS=i2c\nHEATER=500:100|:2: HEATER: bad value for --heater"
    "MODE=sideways|:1: MODE: bad value for --mode"
    "MAX_FAILURES=-1|:1: MAX_FAILURES: bad value for --max-failures"
    "PROM_FILE=/dev/shm/hall.prom|:1: PROM_FILE: /dev/shm/hall.prom is not a file in $scratch/run/"
    "PROM_FILE=/run/bme68x-sample/../hall.prom|:1: PROM_FILE: $scratch/run/../hall.prom is not a file in $scratch/run/"
    "PROM_FILE=/run/bme68x-sample/sub/hall.prom|:1: PROM_FILE: $scratch/run/sub/hall.prom is not a file in $scratch/run/"
    "PROM_FILE=hall.prom|:1: PROM_FILE: hall.prom is not a file in $scratch/run/"
    "BUS=i2c\nDERIVED=1|:2: DERIVED is '1', not yes or no"
    "GAS_BASELINE=on|:1: GAS_BASELINE is 'on', not yes or no"
    "TEMP_OFFSET=25|:1: TEMP_OFFSET: bad value for --temp-offset"
    "ALTITUDE=high|:1: ALTITUDE: bad value for --altitude"
)
for entry in "${mistakes[@]}"; do
    settings=${entry%%|*}
    expected=$conf${entry#*|}
    starts_with "${settings//\/run\/bme68x-sample/$scratch/run}"
    [ $rc -eq 2 ] || fail "'$settings': exit status $rc ($got)"
    [ -z "$got" ] || fail "'$settings' started the sampler: $got"
    [ "$(wc -l <<<"$said")" -eq 1 ] && [[ $said == "$expected"* ]] || fail "'$settings' said: $said"
done

# No settings file: one line, status 2.
rm -f "$conf"
rc=0
said=$(env -i PATH="$PATH" sh "$start" hall 2>&1) || rc=$?
[ $rc -eq 2 ] && [ "$said" = "$conf does not exist: copy $scratch/etc/example.conf there and set it for this sensor" ] ||
    fail "no settings file ($rc): $said"

# MQTT: the generator gives the network and the credential to an instance
# whose file sets MQTT_URL, nothing to another; the start script hands the
# sink its settings, its spool in the state directory, and refuses MQTT_URL
# in an instance the generator has not seen.
mkdir -p "$scratch/generated" "$scratch/creds"
printf 'BUS=i2c\nMQTT_URL="mqtt://broker.lan"\n' >"$scratch/etc/garage.conf"
printf 'BUS=i2c\n#MQTT_URL=mqtt://broker.lan\n' >"$scratch/etc/attic.conf"
: >"$scratch/etc/garage.mqtt-password"
BME68X_CONF_DIR=$scratch/etc BME68X_SETTINGS_READ=$packaging/settings-read \
    sh "$packaging/mqtt-generator" "$scratch/generated"
[ "$(ls "$scratch/generated")" = "bme68x-sample@garage.service.d" ] ||
    fail "the generator made: $(ls "$scratch/generated")"
expected="# Made by bme68x-sample-mqtt from $scratch/etc/garage.conf, which sets MQTT_URL.
[Unit]
Wants=network-online.target
After=network-online.target
[Service]
Environment=BME68X_MQTT_UNIT=yes
PrivateNetwork=no
RestrictAddressFamilies=
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
LoadCredential=mqtt-password:$scratch/etc/garage.mqtt-password"
[ "$(cat "$scratch/generated/bme68x-sample@garage.service.d/50-mqtt.conf")" = "$expected" ] ||
    fail "the drop-in: $(cat "$scratch/generated/bme68x-sample@garage.service.d/50-mqtt.conf")"
rm "$scratch/etc/garage.conf" "$scratch/etc/attic.conf" "$scratch/etc/garage.mqtt-password"
: >"$scratch/creds/mqtt-password"
base="--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall"
mqtt_cases=(
    "MQTT_URL=mqtt://broker.lan|$base --mqtt mqtt://broker.lan --spool /srv/state/hall.mqtt-spool"
    "MQTT_URL=mqtts://broker.lan:8884\nMQTT_USER=hall|$base --mqtt mqtts://broker.lan:8884 --spool /srv/state/hall.mqtt-spool --mqtt-password-file $scratch/creds/mqtt-password --mqtt-user hall"
    "MQTT_URL=mqtt://broker.lan\nMQTT_CA=/etc/ssl/ca.pem\nMQTT_TOPIC=site/hall\nHA_PREFIX=ha\nMQTT_KEEPALIVE=10\nHA_DISCOVERY=no|$base --mqtt mqtt://broker.lan --spool /srv/state/hall.mqtt-spool --mqtt-ca /etc/ssl/ca.pem --mqtt-topic site/hall --ha-prefix ha --mqtt-keepalive 10 --no-ha-discovery"
)
for entry in "${mqtt_cases[@]}"; do
    settings=${entry%%|*}
    printf '%b' "$settings" >"$conf"
    creds=
    [[ $settings != *MQTT_USER* ]] || creds=CREDENTIALS_DIRECTORY=$scratch/creds
    # shellcheck disable=SC2086 # the settings are words
    got=$(env -i PATH="$PATH" BME68X_MQTT_UNIT=yes STATE_DIRECTORY=/srv/state $creds sh "$start" hall)
    [ "$got" = "${entry#*|}" ] || fail "'$settings' gave: $got"
done
for entry in "MQTT_URL=mqtt://broker.lan|:1: MQTT_URL is set, but the instance has no network yet: run systemctl daemon-reload" \
    "MQTT_URL=http://broker.lan|:1: MQTT_URL: bad value for --mqtt" \
    "MQTT_URL=mqtt://broker.lan\nMQTT_TOPIC=a/#|:2: MQTT_TOPIC: bad value for --mqtt-topic" \
    "MQTT_URL=mqtt://broker.lan\nMQTT_KEEPALIVE=2|:2: MQTT_KEEPALIVE: bad value for --mqtt-keepalive" \
    "MQTT_URL=mqtt://broker.lan\nMQTT_USER=hall|:2: MQTT_USER is set, but $scratch/etc/hall.mqtt-password, its password, is not there" \
    "MQTT_URL=mqtt://broker.lan\nHA_DISCOVERY=off|:2: HA_DISCOVERY is 'off', not yes or no"; do
    settings=${entry%%|*}
    printf '%b' "$settings" >"$conf"
    unit_env=BME68X_MQTT_UNIT=yes
    [[ $entry != *daemon-reload* ]] || unit_env=
    rc=0
    # shellcheck disable=SC2086 # the settings are words
    said=$(env -i PATH="$PATH" $unit_env sh "$start" hall 2>&1 >/dev/null) || rc=$?
    [ $rc -eq 2 ] && [[ $said == "$conf${entry#*|}"* ]] || fail "'$settings' ($rc) said: $said"
done

# The generator and the start script read a file with the one reader, so
# they agree: MQTT_URL set (even to blanks, which the sampler then refuses)
# gives the network and goes to the sampler; a file the start script
# refuses gets no network. A control byte of the file is shown escaped.
agree_cases=(
    "BUS=i2c\nMQTT_URL=\" \"|drop-in|:2: MQTT_URL: bad value for --mqtt"
    "MQTT_URL=mqtt://a.lan\nMQTT_URL=mqtt://b.lan|none|:2: MQTT_URL is given twice (first on line 1)"
    "BUS=i2c\nMQTT_URL=mqtt://a.lan\nTAG\033[2J=x|none|:3: not KEY=value: TAG\\x1b[2J=x"
    "BUS=i2c\nBUS\tx\033]0;t\007|none|:2: not KEY=value: BUS\\x09x\\x1b]0;t\\x07"
)
for entry in "${agree_cases[@]}"; do
    settings=${entry%%|*}
    rest=${entry#*|}
    network=${rest%%|*}
    expected=$conf${rest#*|}
    printf '%b' "$settings" >"$conf"
    rm -rf "$scratch/generated"
    mkdir "$scratch/generated"
    BME68X_CONF_DIR=$scratch/etc BME68X_SETTINGS_READ=$packaging/settings-read \
        sh "$packaging/mqtt-generator" "$scratch/generated"
    made=none
    [ ! -f "$scratch/generated/bme68x-sample@hall.service.d/50-mqtt.conf" ] || made=drop-in
    [ "$made" = "$network" ] || fail "'$settings': the generator made $made"
    rc=0
    said=$(env -i PATH="$PATH" BME68X_MQTT_UNIT=yes sh "$start" hall 2>&1 >/dev/null) || rc=$?
    [ $rc -eq 2 ] && [[ $said == "$expected"* ]] && [ "$(wc -l <<<"$said")" -eq 1 ] ||
        fail "'$settings' ($rc) said: $said"
    # Said at the start only: after the instance ended, nothing.
    said=$(env -i PATH="$PATH" SERVICE_RESULT=exit-code sh "$start" --stopped hall 2>&1) ||
        fail "--stopped on '$settings' failed"
    [ -z "$said" ] || fail "--stopped on '$settings' said: $said"
done

# Three starts on one log: the header goes in on the first only; a JSON log
# never gets --no-header.
: >"$conf"
log=$scratch/hall.log
: >"$log"
for run in 1 2 3; do
    env -i PATH="$PATH" sh "$start" hall >>"$log"
done
expected="--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall
--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --no-header
--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --no-header"
[ "$(cat "$log")" = "$expected" ] || fail "three starts: $(cat "$log")"
echo FORMAT=jsonl >"$conf"
env -i PATH="$PATH" sh "$start" hall >>"$log"
tail -n 1 "$log" | grep -q -- '--no-header' && fail "a JSON log was given --no-header"

# After the instance ended: a clean stop takes the Prometheus file away, a
# failure leaves it for the restart to replace.
echo "PROM_FILE=$scratch/run/hall.prom" >"$conf"
for result in exit-code success; do
    echo "bme68x_read_failures_total 0" >"$scratch/run/hall.prom"
    env -i PATH="$PATH" SERVICE_RESULT=$result sh "$start" --stopped hall || fail "--stopped after $result failed"
    if [ $result = success ]; then
        [ ! -e "$scratch/run/hall.prom" ] || fail "a clean stop left the Prometheus file"
    else
        [ -e "$scratch/run/hall.prom" ] || fail "a failure took the Prometheus file"
    fi
done
# A file refused at the start is not touched at the stop.
echo "PROM_FILE=$scratch/run/../hall.prom" >"$conf"
echo kept >"$scratch/hall.prom"
env -i PATH="$PATH" SERVICE_RESULT=success sh "$start" --stopped hall || fail "--stopped on a refused file failed"
[ -e "$scratch/hall.prom" ] || fail "--stopped removed a file outside $scratch/run"
echo "template verified"
