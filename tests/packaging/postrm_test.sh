#!/usr/bin/env bash
# The package's post-removal script, run in a mount namespace of its own
# over empty /etc, /run and /var/log: a purge takes the settings, the
# instances' enablement and everything in the Prometheus directory, hidden
# temporaries included, and leaves the logs and every other file; a removal
# takes nothing. Exit status 77 where no mount namespace can be made.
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
for dir in /etc /run /var/log; do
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
)
files_of_others=(
    /etc/systemd/system/multi-user.target.wants/other.service
    /etc/other.conf
    /run/other/pid
    /var/log/bme68x-sample.csv
    /var/log/bme68x-sample-hall.log
    /var/log/bme68x-sample-hall.log.1
)
lay_out() {
    for file in "${files_of_the_package[@]}" "${files_of_others[@]}"; do
        mkdir -p "$(dirname "$file")"
        echo data >"$file"
    done
}

lay_out
sh "$script" remove || fail "postrm remove: exit status $?"
for file in "${files_of_the_package[@]}" "${files_of_others[@]}"; do
    [ -f "$file" ] || fail "postrm remove took $file"
done

sh "$script" purge || fail "postrm purge: exit status $?"
for file in "${files_of_the_package[@]}"; do
    [ ! -e "$file" ] || fail "postrm purge left $file"
done
[ ! -e /etc/bme68x-sample ] || fail "postrm purge left /etc/bme68x-sample"
[ ! -e /run/bme68x-sample ] || fail "postrm purge left /run/bme68x-sample"
for file in "${files_of_others[@]}"; do
    [ -f "$file" ] || fail "postrm purge took $file"
done
echo "postrm: a purge takes the package's settings and runtime files, and only those"
