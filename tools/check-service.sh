#!/usr/bin/env bash
# Installs the bme68x-sample package into a throwaway Debian root and boots
# systemd in it: the groups, udev rule and units are in place after the
# install (none enabled), an instance runs as its own user through the
# preload library and writes its CSV log and Prometheus file, a second
# instance on its sensor ends at start naming it, a rebuilt package installs
# over it, it starts again after a crash (and after a bus error, ten times
# at most), survives a log rotation with no line cut or lost, the plain unit
# runs too, a mistake in an instance's settings (or no settings, or a wrong
# address) stops it at once without a restart, with the reason the last
# line of systemctl status, its sandbox leaves it no other place to write,
# Debian's node exporter serves its metrics beside its collectors' and no
# longer once it stopped, an instance with MQTT_URL publishes to a broker in
# the root while one without has no network, and a purge leaves nothing
# behind but the logs that hold records, and says what the broker keeps.
#
#   tools/check-service.sh DEB PRELOAD_LIBRARY [WORK_DIR]
#
# DEB is a kernel board package for the build machine's architecture,
# PRELOAD_LIBRARY the simulated board's libbme68x_sim_preload.so of the same
# build machine. The root comes from debootstrap and is kept, packed, in
# BME68X_ROOT_CACHE (default /var/cache/bme68x-check, or WORK_DIR/cache where
# that cannot be written), under a name made of everything that shapes it
# (tools/debian-root.sh). It holds Debian's node exporter and its collectors
# too, and every library the package depends on. The container has a
# network of its own, loopback alone: its node exporter, its broker (on
# 1883 too, as Debian starts it) and its instances meet no other check's
# running at the same time, nor a broker of the machine's. Needs root,
# debootstrap and systemd-nspawn (Debian's systemd-container).
set -euo pipefail

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 DEB PRELOAD_LIBRARY [WORK_DIR]" >&2; exit 2; }
deb=$(realpath "$1")
preload=$(realpath "$2")
work=$(realpath -m "${3:-$(dirname "$deb")/service-check}")

fail() {
    echo "check-service: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn tar; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done

# The exporter and its collectors as Debian installs them, to serve an
# instance's metrics beside theirs.
# libssl3: the MQTT sink's TLS, which the package depends on.
# mosquitto: an MQTT instance publishes to a broker in the root.
packages=systemd,systemd-sysv,dbus,logrotate,prometheus-node-exporter,prometheus-node-exporter-collectors,libssl3,mosquitto,mosquitto-clients
# shellcheck source=debian-root.sh
source "$(dirname "$0")/debian-root.sh"
root=$work/root
debian_root "$root" "$packages" "$work"

# What the check needs inside: the package, the preload library, the check
# itself as a oneshot unit that powers the container off when it is done.
mkdir -p "$root/root/check/upgrade"
cp "$deb" "$root/root/check/"
# The package as a rebuild of a later commit makes it: the same files under
# a newer version, for the check to install over the first.
version=$(dpkg-deb -f "$deb" Version)
newer=${version%-*}.1-${version##*-}
dpkg --compare-versions "$newer" gt "$version" || fail "$newer is not newer than $version"
rm -rf "$work/upgrade-tree"
dpkg-deb -R "$deb" "$work/upgrade-tree"
sed -i "s/^Version: .*/Version: $newer/" "$work/upgrade-tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -b "$work/upgrade-tree" \
    "$root/root/check/upgrade/bme68x-sample_${newer}_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
echo "$newer" >"$root/root/check/upgrade/version"
rm -rf "$work/upgrade-tree"
cp "$preload" "$root/usr/local/lib/libbme68x_sim_preload.so"
cp "$(dirname "$0")/service-check-inside.sh" "$root/usr/local/sbin/bme68x-check"
chmod 755 "$root/usr/local/sbin/bme68x-check"
cat >"$root/etc/systemd/system/bme68x-check.service" <<'EOF'
[Unit]
Description=bme68x-sample package check
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/bme68x-check
StandardOutput=file:/root/check/log
StandardError=inherit
ExecStopPost=/bin/systemctl poweroff --no-block

[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/bme68x-check.service \
    "$root/etc/systemd/system/multi-user.target.wants/bme68x-check.service"

echo "== check-service: booting systemd in $root"
rc=0
timeout 300 systemd-nspawn -q -D "$root" -b --register=no --keep-unit --private-network \
    >"$work/console.log" 2>&1 || rc=$?
[ -f "$root/root/check/log" ] && cat "$root/root/check/log"
if [ "$(cat "$root/root/check/status" 2>/dev/null)" != passed ]; then
    echo "--- console (exit status $rc):" >&2
    tail -n 30 "$work/console.log" >&2
    fail "the service check in the container did not pass"
fi
echo "== check-service: passed"
