#!/usr/bin/env bash
# The service template: systemd's checker has nothing to say about an
# instance of it, its sandbox keeps a low exposure score and allows the SPI
# and I2C devices only, and its start script turns each configuration into
# the sampler's options, the CSV header only while the log is empty.
#
#   tests/service_template_test.sh PACKAGING_DIR
set -euo pipefail
packaging=$1
# shellcheck source=unit_checks.sh
. "$(dirname "$0")/unit_checks.sh"

# The sampler replaced by a stand-in that prints its arguments.
start=$scratch/instance-start
sed "s#^exec /usr/bin/bme68x-sample #exec $scratch/stand-in #" "$packaging/instance-start" >"$start"
chmod +x "$start"
grep -q "exec $scratch/stand-in " "$start" || fail "instance-start does not exec /usr/bin/bme68x-sample"
printf '#!/bin/sh\necho "$*"\n' >"$scratch/stand-in"
chmod +x "$scratch/stand-in"

unit=$scratch/bme68x-sample@hall.service
sed "s#^ExecStart=/usr/libexec/bme68x-sample/instance-start\$#ExecStart=$start#" \
    "$packaging/bme68x-sample@.service" >"$unit"
grep -q "^ExecStart=$start\$" "$unit" || fail "the template does not start instance-start"
check_unit "$unit" "char-i2c:rw char-spidev:rw"
for line in 'StandardOutput=append:/var/log/bme68x-sample-%i.log' \
    'EnvironmentFile=/etc/bme68x-sample/%i.conf' 'RuntimeDirectory=bme68x-sample' \
    'SupplementaryGroups=spi i2c' 'RestartPreventExitStatus=2'; do
    grep -qxF "$line" "$unit" || fail "the template has no $line"
done

# Each configuration (as the unit's environment), and the options it gives
# on an empty log; the instance is "hall".
cases=(
    "|--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall"
    "BUS=i2c|--format csv --max-failures 10 --i2c /dev/i2c-1 --tag sensor=hall"
    "BUS=i2c DEVICE=/dev/i2c-3 ADDRESS=0x77|--format csv --max-failures 10 --i2c /dev/i2c-3 --address 0x77 --tag sensor=hall"
    "DEVICE=/dev/spidev0.1 INTERVAL=5000 HEATER=off|--format csv --max-failures 10 --spi /dev/spidev0.1 --tag sensor=hall --interval 5000 --heater off"
    "PROM_FILE=/run/bme68x-sample/hall.prom|--format csv --max-failures 10 --spi /dev/spidev0.0 --prom-file /run/bme68x-sample/hall.prom --tag sensor=hall"
    "FORMAT=influx TAG=attic MAX_FAILURES=3|--format influx --max-failures 3 --spi /dev/spidev0.0 --tag sensor=attic"
    "FORMAT=jsonl HEATER=320:150|--format jsonl --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --heater 320:150"
)
for entry in "${cases[@]}"; do
    settings=${entry%%|*}
    expected=${entry#*|}
    # shellcheck disable=SC2086 # the settings are words
    got=$(env -i PATH="$PATH" INSTANCE=hall $settings sh "$start")
    [ "$got" = "$expected" ] || fail "'$settings' gave: $got"
done

# Three starts on one log: the header goes in on the first only; a JSON log
# never gets --no-header.
log=$scratch/hall.log
: >"$log"
for run in 1 2 3; do
    env -i PATH="$PATH" INSTANCE=hall sh "$start" >>"$log"
done
expected="--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall
--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --no-header
--format csv --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall --no-header"
[ "$(cat "$log")" = "$expected" ] || fail "three starts: $(cat "$log")"
env -i PATH="$PATH" INSTANCE=hall FORMAT=jsonl sh "$start" >>"$log"
tail -n 1 "$log" | grep -q -- '--no-header' && fail "a JSON log was given --no-header"

# A bus the script does not know: exit status 2 (no restart), one line
# naming the file.
rc=0
said=$(env -i PATH="$PATH" INSTANCE=hall BUS=uart sh "$start" 2>&1) || rc=$?
[ $rc -eq 2 ] || fail "BUS=uart: exit status $rc"
[ "$said" = "/etc/bme68x-sample/hall.conf: BUS is 'uart', not spi or i2c" ] || fail "BUS=uart said: $said"
# MQTT: the generator gives the network, a state directory and the
# credential to an instance whose file sets MQTT_URL, nothing to another;
# the start script then hands the sink its settings.
conf=$scratch/conf
mkdir -p "$conf" "$scratch/generated" "$scratch/creds"
printf 'BUS=i2c\nMQTT_URL="mqtt://broker.lan"\n' >"$conf/hall.conf"
printf 'BUS=i2c\n#MQTT_URL=mqtt://broker.lan\n' >"$conf/attic.conf"
: >"$conf/hall.mqtt-password"
BME68X_CONF_DIR=$conf sh "$packaging/mqtt-generator" "$scratch/generated"
[ "$(ls "$scratch/generated")" = "bme68x-sample@hall.service.d" ] ||
    fail "the generator made: $(ls "$scratch/generated")"
expected="# Made by bme68x-sample-mqtt from $conf/hall.conf, which sets MQTT_URL.
[Unit]
Wants=network-online.target
After=network-online.target
[Service]
Environment=BME68X_MQTT_UNIT=yes
PrivateNetwork=no
RestrictAddressFamilies=
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
StateDirectory=bme68x-sample/hall
StateDirectoryMode=0700
LoadCredential=mqtt-password:$conf/hall.mqtt-password"
[ "$(cat "$scratch/generated/bme68x-sample@hall.service.d/50-mqtt.conf")" = "$expected" ] ||
    fail "the drop-in: $(cat "$scratch/generated/bme68x-sample@hall.service.d/50-mqtt.conf")"
: >"$scratch/creds/mqtt-password"
mqtt_env="BME68X_MQTT_UNIT=yes STATE_DIRECTORY=/var/lib/bme68x-sample/hall MQTT_URL=mqtt://broker.lan"
mqtt_cases=(
    "|--mqtt mqtt://broker.lan --spool /var/lib/bme68x-sample/hall"
    "MQTT_USER=hall CREDENTIALS_DIRECTORY=$scratch/creds|--mqtt mqtt://broker.lan --spool /var/lib/bme68x-sample/hall --mqtt-user hall --mqtt-password-file $scratch/creds/mqtt-password"
    "MQTT_CA=/etc/ssl/ca.pem MQTT_TOPIC=site/hall HA_PREFIX=ha HA_DISCOVERY=no|--mqtt mqtt://broker.lan --spool /var/lib/bme68x-sample/hall --mqtt-ca /etc/ssl/ca.pem --mqtt-topic site/hall --ha-prefix ha --no-ha-discovery"
)
for entry in "${mqtt_cases[@]}"; do
    settings=${entry%%|*}
    expected="--format jsonl --max-failures 10 --spi /dev/spidev0.0 --tag sensor=hall ${entry#*|}"
    # shellcheck disable=SC2086 # the settings are words
    got=$(env -i PATH="$PATH" INSTANCE=hall FORMAT=jsonl $mqtt_env $settings sh "$start")
    [ "$got" = "$expected" ] || fail "'$settings' gave: $got"
done
for settings in "MQTT_URL=mqtt://broker.lan" "$mqtt_env HA_DISCOVERY=maybe"; do
    rc=0
    # shellcheck disable=SC2086 # the settings are words
    said=$(env -i PATH="$PATH" INSTANCE=hall $settings sh "$start" 2>&1) || rc=$?
    [ $rc -eq 2 ] || fail "'$settings': exit status $rc"
    [[ $said == "/etc/bme68x-sample/hall.conf: "* ]] || fail "'$settings' said: $said"
done
echo "template verified"
