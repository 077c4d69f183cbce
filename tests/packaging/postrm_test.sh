#!/usr/bin/env bash
# The package's post-removal script, run in a mount namespace of its own
# over empty /etc, /run, /var/log and /var/lib: a purge takes the settings,
# the instances' enablement, everything in the Prometheus directory, hidden
# temporaries included, the node exporter's links to it and the empty logs,
# says once how to clear what MQTT instances left on their broker, and
# leaves the other logs and every other file; a removal takes nothing and
# says nothing. Exit status 77 where no mount namespace can be made.
set -euo pipefail
script=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
if [ "${IN_NAMESPACE:-}" != yes ]; then
    unshare -rm true 2>/dev/null || { echo "postrm: no mount namespace here" >&2; exit 77; }
    exec env IN_NAMESPACE=yes unshare -rm bash "$0" "$@"
fi
for dir in /etc /run /var/log /var/lib; do
    mount -t tmpfs postrm-test "$dir"
done

files_of_the_package=(
    /etc/bme68x-sample/hall.conf
    /etc/systemd/system/multi-user.target.wants/bme68x-sample.service
    /etc/systemd/system/multi-user.target.wants/bme68x-sample@hall.service
    /etc/systemd/system/timers.target.wants/bme68x-sample@cellar.service
    /run/bme68x-sample/hall.prom
    /run/bme68x-sample/.bme68x-tmp.4242.Ab12Cd
    /run/bme68x-sample/old/cellar.prom
    /var/lib/bme68x-sample/hall.baseline
    /etc/bme68x-sample/garage.conf
)
# Logs that instances which never started left empty, and the exporter's
# link to a Prometheus file.
empty_logs=(/var/log/bme68x-sample-attic.log /var/log/bme68x-sample.csv)
exporter_link=/var/lib/prometheus/node-exporter/bme68x-hall.prom
files_of_others=(
    /etc/systemd/system/multi-user.target.wants/other.service
    /etc/other.conf
    /run/other/pid
    /var/log/bme68x-sample-hall.log
    /var/log/bme68x-sample-hall.log.1
    /var/lib/prometheus/node-exporter/apt.prom
)
lay_out() {
    for file in "${files_of_the_package[@]}" "${files_of_others[@]}"; do
        mkdir -p "$(dirname "$file")"
        echo data >"$file"
    done
    printf 'BUS=i2c\nMQTT_URL=mqtt://broker.lan\n' >/etc/bme68x-sample/garage.conf
    for log in "${empty_logs[@]}"; do
        : >"$log"
    done
    ln -sf /run/bme68x-sample/hall.prom "$exporter_link"
    ln -s /run/other/pid /var/lib/prometheus/node-exporter/other.prom
}

lay_out
said=$(sh "$script" remove) || fail "postrm remove: exit status $?"
[ -z "$said" ] || fail "postrm remove said: $said"
for file in "${files_of_the_package[@]}" "${files_of_others[@]}" "${empty_logs[@]}"; do
    [ -f "$file" ] || fail "postrm remove took $file"
done
[ -L "$exporter_link" ] || fail "postrm remove took $exporter_link"

said=$(sh "$script" purge) || fail "postrm purge: exit status $?"
[ "$said" = "bme68x-sample: the MQTT broker keeps the Home Assistant devices of garage; clear each with bme68x-sample --mqtt URL --ha-forget, from any machine that has bme68x-sample" ] ||
    fail "postrm purge said: $said"
for file in "${files_of_the_package[@]}" "${empty_logs[@]}"; do
    [ ! -e "$file" ] || fail "postrm purge left $file"
done
[ ! -L "$exporter_link" ] || fail "postrm purge left the link $exporter_link"
[ -L /var/lib/prometheus/node-exporter/other.prom ] || fail "postrm purge took another link"
[ ! -e /etc/bme68x-sample ] || fail "postrm purge left /etc/bme68x-sample"
[ ! -e /run/bme68x-sample ] || fail "postrm purge left /run/bme68x-sample"
for file in "${files_of_others[@]}"; do
    [ -f "$file" ] || fail "postrm purge took $file"
done
echo "postrm: a purge takes the package's settings and runtime files, and only those"
