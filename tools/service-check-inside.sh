#!/bin/bash
# The service check inside the throwaway root (tools/check-service.sh boots
# it): install, run, crash, rotate and purge the package under systemd.
# Writes "passed" to /root/check/status when every step holds.
set -euo pipefail
cd /root/check

step() { echo "-- $*"; }
fail() {
    echo "FAIL: $*"
    journalctl -b --no-pager -n 40 -u 'bme68x-sample@*' || true
    exit 1
}
# wait_for <seconds> <command...>: polls the command every 0.2 s.
wait_for() {
    local tries=$(($1 * 5))
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.2
    done
}
lines_in() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
at_least_lines() { [ "$(lines_in "$1")" -ge "$2" ]; }
main_pid() { systemctl show -P MainPID bme68x-sample@hall.service; }
# state_is <unit> <state>: the unit's ActiveState.
state_is() { [ "$(systemctl show -P ActiveState "$1")" = "$2" ]; }
running_pid_other_than() { local pid; pid=$(main_pid); [ "$pid" != 0 ] && [ "$pid" != "$1" ]; }

header=time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable
row='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z,[0-9]+,[-0-9.]+,[0-9.]+,[0-9.]+,[0-9.]*,[01],[01]'
# Every line a whole record, the header first and only there, and in each
# run (sample restarting at 1) the samples without a gap.
# An instance's records end with its sensor's name, the plain unit's do not.
check_log() {
    local log=$1 sensor=${2:-} line expected=1 n=0 last_column=
    [ -z "$sensor" ] || last_column=",sensor"
    [ "$(head -n 1 "$log")" = "$header$last_column" ] || fail "$log does not start with the header"
    [ -z "$(tail -c 1 "$log")" ] || fail "$log ends in a cut line"
    while IFS= read -r line; do
        n=$((n + 1))
        [ $n -eq 1 ] && continue
        [[ $line =~ $row${sensor:+,$sensor}$ ]] || fail "$log line $n is not a whole record: $line"
        sample=$(cut -d, -f2 <<<"$line")
        if [ "$sample" = 1 ]; then
            expected=1
        fi
        [ "$sample" = "$expected" ] || fail "$log line $n: sample $sample where $expected was due"
        expected=$((expected + 1))
    done <"$log"
}

# Everything on the file system but what changes whatever is installed.
snapshot() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /root/check -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache \
        -o -path /var/log/journal -o -path /var/lib/systemd -o -path /var/lib/prometheus/node-exporter \
        -o -path /var/backups \) \
        -prune -o -print |
        grep -vxE '/etc/(group|gshadow|passwd|shadow)-?|/etc/\.pwd\.lock|/var/log/(apt|dpkg\.log|alternatives\.log).*' |
        sort
}

step "before the install: no spi or i2c group"
! getent group spi >/dev/null || fail "the root already has a group spi"
! getent group i2c >/dev/null || fail "the root already has a group i2c"
snapshot >before.txt

step "apt-get install ./bme68x-sample_*.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./bme68x-sample_*.deb \
    >apt-install.log 2>&1 || { cat apt-install.log; fail "apt-get install failed"; }
getent group spi >/dev/null && getent group i2c >/dev/null || fail "no spi and i2c groups after the install"
for file in /usr/lib/udev/rules.d/60-bme68x-sample.rules /usr/lib/systemd/system/bme68x-sample.service \
    /usr/lib/systemd/system/bme68x-sample@.service /etc/bme68x-sample/example.conf \
    /etc/logrotate.d/bme68x-sample /usr/lib/sysusers.d/bme68x-sample.conf; do
    [ -f "$file" ] || fail "$file is not installed"
done
for unit in bme68x-sample.service bme68x-sample@example.service; do
    state=$(systemctl is-enabled "$unit" 2>&1 || true)
    [ "$state" = disabled ] || fail "$unit is '$state' after the install, not disabled"
    ! systemctl -q is-active "$unit" || fail "$unit runs after the install"
done
systemctl cat bme68x-sample@example.service >/dev/null || fail "systemd does not know the template"

step "an instance on I2C at 0x77 through the preload library, with a Prometheus file"
# As the README has it: the example copied (set for I2C), settings added.
cp /etc/bme68x-sample/example.conf /etc/bme68x-sample/hall.conf
printf '%s\n' ADDRESS=0x77 PROM_FILE=/run/bme68x-sample/hall.prom INTERVAL=100 >>/etc/bme68x-sample/hall.conf
# The simulated chip stands in for the device, from a drop-in in /run that
# leaves nothing behind.
mkdir -p /run/systemd/system/bme68x-sample@hall.service.d
cat >/run/systemd/system/bme68x-sample@hall.service.d/sim.conf <<'EOF'
[Service]
Environment=LD_PRELOAD=/usr/local/lib/libbme68x_sim_preload.so BME68X_SIM_I2C_ADDRESS=0x77
RestartSec=1s
EOF
systemctl daemon-reload
systemctl enable -q --now bme68x-sample@hall.service
log=/var/log/bme68x-sample-hall.log
wait_for 20 at_least_lines "$log" 6 || fail "the log has $(lines_in "$log") lines after 20 s"
pid=$(main_pid)
uid=$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")
[ "$uid" -ne 0 ] || fail "the instance runs as root"
groups=$(awk '/^Groups:/ { $1 = ""; print }' "/proc/$pid/status")
for group in spi i2c; do
    gid=$(getent group "$group" | cut -d: -f3)
    [[ " $groups " == *" $gid "* ]] || fail "the instance is not in the group $group ($groups)"
done
prom=/run/bme68x-sample/hall.prom
wait_for 5 test -s "$prom" || fail "no Prometheus file $prom"
grep -Eq '^bme68x_temperature_celsius\{sensor="hall"\} 22\.5[0-9]*$' "$prom" || fail "$prom holds: $(cat "$prom")"
[ "$(stat -c %a /run/bme68x-sample)" = 755 ] || fail "a node exporter cannot read /run/bme68x-sample: $(ls -ld /run/bme68x-sample)"
[ "$(stat -c %a "$prom")" = 644 ] || fail "a node exporter cannot read $prom"
check_log "$log" hall
# From a here-string: grep -q leaving early would fail a pipe under pipefail.
grep -q 'i2c chip at 0x77 OK!' <<<"$(journalctl -u bme68x-sample@hall --no-pager)" ||
    fail "the journal does not hold the instance's start-up lines"

step "a second instance on the same sensor ends at start, in one line naming the first"
cp /etc/bme68x-sample/hall.conf /etc/bme68x-sample/twin.conf
mkdir -p /run/systemd/system/bme68x-sample@twin.service.d
cp /run/systemd/system/bme68x-sample@hall.service.d/sim.conf /run/systemd/system/bme68x-sample@twin.service.d/
systemctl daemon-reload
systemctl start bme68x-sample@twin.service 2>/dev/null || true
wait_for 10 state_is bme68x-sample@twin.service failed ||
    fail "the twin instance is $(systemctl show -P ActiveState bme68x-sample@twin.service)"
sleep 2
[ "$(systemctl show -P ExecMainStatus bme68x-sample@twin.service)" = 2 ] &&
    [ "$(systemctl show -P NRestarts bme68x-sample@twin.service)" = 0 ] ||
    fail "the twin instance ended with $(systemctl show -P ExecMainStatus bme68x-sample@twin.service), restarted $(systemctl show -P NRestarts bme68x-sample@twin.service) times"
said=$(journalctl -u bme68x-sample@twin --no-pager -o cat | grep -F 'is read by another' || true)
[ "$said" = "bme68x-sample: the sensor at I2C address 0x77 on /dev/i2c-1 is read by another bme68x program (pid $(main_pid), /etc/bme68x-sample/hall.conf): two would drive one chip at once" ] ||
    fail "the twin said: $(journalctl -u bme68x-sample@twin --no-pager -o cat)"
systemctl -q is-active bme68x-sample@hall.service || fail "hall stopped when its twin started"
systemctl reset-failed bme68x-sample@twin.service
rm -r /etc/bme68x-sample/twin.conf /run/systemd/system/bme68x-sample@twin.service.d
systemctl daemon-reload

step "a rebuilt package installs over the one before, and the instance goes on with the new programs"
pid=$(main_pid)
lines=$(lines_in "$log")
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./upgrade/bme68x-sample_*.deb \
    >apt-upgrade.log 2>&1 || { cat apt-upgrade.log; fail "apt-get install of the rebuilt package failed"; }
[ "$(dpkg-query -W -f='${Version}' bme68x-sample)" = "$(cat upgrade/version)" ] ||
    fail "the installed version is $(dpkg-query -W -f='${Version}' bme68x-sample), not $(cat upgrade/version)"
wait_for 15 running_pid_other_than "$pid" || fail "the instance was not started again with the new programs"
wait_for 15 at_least_lines "$log" $((lines + 4)) || fail "the log stopped growing after the upgrade"
check_log "$log" hall
pid=$(main_pid)

step "Debian's node exporter serves the instance's metrics beside its collectors'"
# As the README has it: a link in the exporter's own textfile directory.
ln -s /run/bme68x-sample/hall.prom /var/lib/prometheus/node-exporter/bme68x-hall.prom
# The collectors' apt metrics come from their timer, run once at boot.
systemctl start prometheus-node-exporter-apt.service || fail "the collectors' apt service failed"
metrics() {
    python3 -c 'import urllib.request; print(urllib.request.urlopen("http://127.0.0.1:9100/metrics", timeout=5).read().decode())'
}
serves() { grep -q "$1" <<<"$(metrics)"; }
wait_for 20 serves '^bme68x_temperature_celsius{sensor="hall"} 22\.5' ||
    fail "the exporter does not serve the instance's metrics: $(metrics | grep -E 'bme68x|textfile' | head -20)"
serves '^apt_upgrades_pending' || fail "the exporter no longer serves the collectors' metrics"
serves '^node_textfile_scrape_error 0' || fail "the exporter could not read a textfile"

step "a crash: systemd starts the instance again, the log goes on without a second header"
lines=$(lines_in "$log")
kill -KILL "$pid"
wait_for 15 running_pid_other_than "$pid" || fail "the instance did not start again"
[ "$(systemctl show -P NRestarts bme68x-sample@hall.service)" -ge 1 ] || fail "no restart counted"
wait_for 15 at_least_lines "$log" $((lines + 4)) || fail "the log stopped growing after the restart"
[ "$(grep -c '^time,' "$log")" -eq 1 ] || fail "the restart wrote a second header"
check_log "$log" hall

step "a rotation: no line cut or lost, the new log starts with its header"
pid=$(main_pid)
logrotate -f -s /root/check/logrotate.state /etc/logrotate.d/bme68x-sample ||
    fail "logrotate failed"
wait_for 15 running_pid_other_than "$pid" || fail "the instance was not started again after the rotation"
wait_for 15 at_least_lines "$log" 4 || fail "the new log has $(lines_in "$log") lines"
systemctl stop bme68x-sample@hall.service
[ -f "$log.1" ] || fail "no rotated log $log.1: $(ls /var/log)"
[ "$(systemctl show -P ExecMainStatus bme68x-sample@hall.service)" = 0 ] || fail "the stop was not clean"
# A clean stop takes the Prometheus file away: the exporter serves no stale
# reading, and still serves the collectors' metrics.
[ ! -e "$prom" ] || fail "$prom is left after a clean stop"
! serves '^bme68x_temperature_celsius' || fail "the exporter still serves the stopped instance's reading"
serves '^apt_upgrades_pending' || fail "the exporter lost the collectors' metrics after the stop"
# The link stays for the purge to take.

step "a mistake in the settings, or none, or a sensor they do not find: one line naming it, status 2, no restart"
mkdir -p /run/systemd/system/bme68x-sample@.service.d
printf '[Service]\nEnvironment=LD_PRELOAD=/usr/local/lib/libbme68x_sim_preload.so\nRestartSec=1s\n' \
    >/run/systemd/system/bme68x-sample@.service.d/sim.conf
systemctl daemon-reload
printf 'BUS=i2c\nADDRES=0x77\n' >/etc/bme68x-sample/attic.conf
printf 'BUS=i2c\nPROM_FILE=/dev/shm/cellar.prom\n' >/etc/bme68x-sample/cellar.conf
# The simulated chip answers at 0x76 only.
printf 'BUS=i2c\nADDRESS=0x77\n' >/etc/bme68x-sample/porch.conf
for entry in "attic|/etc/bme68x-sample/attic.conf:2: unknown key ADDRES (did you mean ADDRESS?)" \
    "cellar|/etc/bme68x-sample/cellar.conf:2: PROM_FILE: /dev/shm/cellar.prom is not a file in /run/bme68x-sample/" \
    "nowhere|/etc/bme68x-sample/nowhere.conf does not exist: copy /etc/bme68x-sample/example.conf there" \
    "porch|no chip answers at I2C address 0x77 on /dev/i2c-1: check the wiring, or try ADDRESS=0x76 in /etc/bme68x-sample/porch.conf if the sensor's SDO is on ground"; do
    name=${entry%%|*}
    unit=bme68x-sample@$name.service
    systemctl start "$unit" 2>/dev/null || true
    # Well past RestartSec: a restart would have come.
    sleep 3
    [ "$(systemctl show -P ActiveState "$unit")" = failed ] || fail "$unit is $(systemctl show -P ActiveState "$unit")"
    [ "$(systemctl show -P ExecMainStatus "$unit")" = 2 ] || fail "$unit ended with $(systemctl show -P ExecMainStatus "$unit")"
    [ "$(systemctl show -P NRestarts "$unit")" = 0 ] || fail "$unit was started again"
    said=$(journalctl -u "$unit" --no-pager -o cat)
    # Said once, at the start (not again by the stop), and the last line of
    # the instance's own that systemctl status shows.
    [ "$(grep -cF "${entry#*|}" <<<"$said")" = 1 ] || fail "$unit said: $said"
    status=$(systemctl status --no-pager -l -n 20 "$unit" | grep -v ' systemd\[' | tail -n 1 || true)
    [[ $status == *"${entry#*|}"* ]] || fail "systemctl status $unit shows last: $status"
    [ ! -e /var/log/bme68x-sample-$name.log ] || [ ! -s /var/log/bme68x-sample-$name.log ] ||
        fail "$unit logged records"
    systemctl reset-failed "$unit"
done
[ ! -e /dev/shm/cellar.prom ] || fail "a Prometheus file was written in /dev/shm"

step "a failure that starting again may mend (a bus error): started again, ten times at most, then failed"
printf 'BUS=i2c\n' >/etc/bme68x-sample/shed.conf
mkdir -p /run/systemd/system/bme68x-sample@shed.service.d
cat >/run/systemd/system/bme68x-sample@shed.service.d/sim.conf <<'EOF'
[Service]
Environment=LD_PRELOAD=/usr/local/lib/libbme68x_sim_preload.so BME68X_SIM_FAULT=bus-error
RestartSec=200ms
EOF
systemctl daemon-reload
systemctl start bme68x-sample@shed.service 2>/dev/null || true
gave_up() {
    state_is bme68x-sample@shed.service failed &&
        grep -q 'Start request repeated too quickly' <<<"$(journalctl -u bme68x-sample@shed --no-pager -o cat)"
}
wait_for 30 gave_up || fail "shed is $(systemctl show -P ActiveState bme68x-sample@shed.service), restarted $(systemctl show -P NRestarts bme68x-sample@shed.service) times"
[ "$(systemctl show -P ExecMainStatus bme68x-sample@shed.service)" = 1 ] &&
    [ "$(systemctl show -P NRestarts bme68x-sample@shed.service)" -ge 9 ] ||
    fail "shed ended with $(systemctl show -P ExecMainStatus bme68x-sample@shed.service) after $(systemctl show -P NRestarts bme68x-sample@shed.service) restarts"
systemctl reset-failed bme68x-sample@shed.service
rm -r /etc/bme68x-sample/shed.conf /run/systemd/system/bme68x-sample@shed.service.d
systemctl daemon-reload

step "the instances' sandbox: no writable place but their runtime and state directories and their own /tmp"
printf 'BUS=i2c\n' >/etc/bme68x-sample/probe.conf
mkdir -p /run/systemd/system/bme68x-sample@probe.service.d
cat >/run/systemd/system/bme68x-sample@probe.service.d/probe.conf <<'EOF'
[Service]
ExecStart=
ExecStart=/bin/sh -c 'find / \\( -path /proc -o -path /sys \\) -prune -o -writable \\( -type d -o -type f \\) -print 2>/dev/null; \
  echo x >/dev/shm/probe.prom; echo end'
Restart=no
EOF
systemctl daemon-reload
systemctl start bme68x-sample@probe.service
probe_log=/var/log/bme68x-sample-probe.log
wait_for 60 grep -qx end "$probe_log" || fail "the sandbox probe did not end: $(tail -n 5 "$probe_log")"
# The runtime directory (Prometheus files, the locks on the sensors) and the
# state directory (gas baselines), and what they hold; nothing else.
writable=$(grep -vx end "$probe_log" | grep -vE '^/(tmp|var/tmp)(/|$)|^/run/bme68x-sample/|^/var/lib/bme68x-sample/' |
    sort | tr '\n' ' ')
[ "$writable" = "/run/bme68x-sample /var/lib/bme68x-sample " ] || fail "an instance may write: $writable"
[ ! -e /dev/shm/probe.prom ] || fail "an instance wrote into /dev/shm"
rm -rf /run/systemd/system/bme68x-sample@probe.service.d /run/systemd/system/bme68x-sample@.service.d
# systemd opened (and so made) the empty logs of the refused instances: the
# purge takes them.
rm -f /etc/bme68x-sample/attic.conf /etc/bme68x-sample/cellar.conf /etc/bme68x-sample/probe.conf \
    /etc/bme68x-sample/porch.conf "$probe_log"
systemctl daemon-reload
check_log "$log.1" hall
check_log "$log" hall
echo "rotated log: $(lines_in "$log.1") lines, new log: $(lines_in "$log") lines"

step "an instance with the gas baseline keeps it in its state directory across a restart"
printf '%s\n' BUS=i2c TEMP_OFFSET=2.5 DERIVED=yes ALTITUDE=120 GAS_BASELINE=yes INTERVAL=60000 \
    >/etc/bme68x-sample/garden.conf
# On the simulated chip's virtual time a day passes in seconds.
mkdir -p /run/systemd/system/bme68x-sample@garden.service.d
cat >/run/systemd/system/bme68x-sample@garden.service.d/sim.conf <<'EOF'
[Service]
Environment=LD_PRELOAD=/usr/local/lib/libbme68x_sim_preload.so BME68X_SIM_CLOCK=virtual
EOF
systemctl daemon-reload
systemctl start bme68x-sample@garden.service
baseline=/var/lib/bme68x-sample/garden.baseline
wait_for 60 test -s "$baseline" || fail "no gas baseline $baseline: $(ls -la /var/lib/bme68x-sample)"
[ "$(stat -c %U "$baseline")" = bme68x-sample ] || fail "$baseline belongs to $(stat -c %U "$baseline")"
systemctl restart bme68x-sample@garden.service
restored() { grep -q "gas baseline $baseline: restored" <<<"$(journalctl -u bme68x-sample@garden --no-pager)"; }
wait_for 20 restored || fail "the restart did not restore $baseline"
systemctl stop bme68x-sample@garden.service
[ "$(systemctl show -P ExecMainStatus bme68x-sample@garden.service)" = 0 ] || fail "the stop was not clean"
grep -Eq ',gas_ratio,gas_baseline_ohm,(.*,)?gas_state,sensor$' <<<"$(head -n 1 /var/log/bme68x-sample-garden.log)" ||
    fail "the garden log has no gas columns: $(head -n 1 /var/log/bme68x-sample-garden.log)"

step "the plain unit: SPI, its own log, a user made up for it"
mkdir -p /run/systemd/system/bme68x-sample.service.d
printf '[Service]\nEnvironment=LD_PRELOAD=/usr/local/lib/libbme68x_sim_preload.so\n' \
    >/run/systemd/system/bme68x-sample.service.d/sim.conf
systemctl daemon-reload
systemctl start bme68x-sample.service
plain_log=/var/log/bme68x-sample.csv
wait_for 20 at_least_lines "$plain_log" 3 || fail "$plain_log has $(lines_in "$plain_log") lines after 20 s"
pid=$(systemctl show -P MainPID bme68x-sample.service)
[ "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")" -ne 0 ] || fail "bme68x-sample.service runs as root"
systemctl stop bme68x-sample.service
check_log "$plain_log"

# MQTT ------------------------------------------------------------------
step "MQTT: an instance with MQTT_URL publishes to the broker in the root, one without has no network"
printf 'listener 28831 127.0.0.1\nallow_anonymous true\npersistence false\n' \
    >/etc/mosquitto/conf.d/bme68x-check.conf
systemctl restart mosquitto.service
wait_for 10 mosquitto_pub -h 127.0.0.1 -p 28831 -t probe -m up || fail "the broker in the root does not start"
printf '%s\n' BUS=i2c ADDRESS=0x77 INTERVAL=100 MQTT_URL=mqtt://127.0.0.1:28831 MQTT_USER=garage \
    >/etc/bme68x-sample/garage.conf
# As the README makes the credential: root's, mode 0600.
echo 'pass word' | install -m 600 -o root -g root /dev/stdin /etc/bme68x-sample/garage.mqtt-password
mkdir -p /run/systemd/system/bme68x-sample@garage.service.d
cp /run/systemd/system/bme68x-sample@hall.service.d/sim.conf /run/systemd/system/bme68x-sample@garage.service.d/
systemctl daemon-reload
mosquitto_sub -h 127.0.0.1 -p 28831 -t bme68x/garage/records -C 3 -W 30 >mqtt-records.txt &
subscriber=$!
sleep 0.5
systemctl start bme68x-sample@garage.service
wait "$subscriber" || fail "no records on bme68x/garage/records: $(cat mqtt-records.txt)"
grep -c '"sensor":"garage"}$' mqtt-records.txt | grep -qx 3 || fail "records: $(cat mqtt-records.txt)"
# The four values and the three diagnostic counters, in the device "garage"
# of the instance's node.
configs=$(mosquitto_sub -h 127.0.0.1 -p 28831 -t 'homeassistant/sensor/+/+/config' -C 7 -W 10 | grep -c '"name":"garage","model":"BME68')
[ "$configs" = 7 ] || fail "$configs retained discovery configs for garage"
[ "$(systemctl show -P PrivateNetwork bme68x-sample@garage.service)" = no ] || fail "garage has no network"
[[ $(systemctl show -P RestrictAddressFamilies bme68x-sample@garage.service) == *AF_INET* ]] ||
    fail "garage reaches no IP: $(systemctl show -P RestrictAddressFamilies bme68x-sample@garage.service)"
[ "$(systemctl show -P PrivateNetwork bme68x-sample@hall.service)" = yes ] || fail "hall has a network"
[ "$(systemctl show -P RestrictAddressFamilies bme68x-sample@hall.service)" = AF_UNIX ] ||
    fail "hall reaches: $(systemctl show -P RestrictAddressFamilies bme68x-sample@hall.service)"
pid=$(systemctl show -P MainPID bme68x-sample@garage.service)
[[ $(tr '\0' ' ' <"/proc/$pid/cmdline") == *" --mqtt-password-file /run/credentials/bme68x-sample@garage.service/mqtt-password "* ]] ||
    fail "garage's command line: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
[ "$(stat -c %U /var/lib/bme68x-sample/garage.mqtt-spool/acked)" = bme68x-sample ] || fail "no spool in /var/lib/bme68x-sample/garage.mqtt-spool"
systemctl stop bme68x-sample@garage.service
[ "$(mosquitto_sub -h 127.0.0.1 -p 28831 -t bme68x/garage/availability -C 1 -W 5)" = offline ] ||
    fail "garage did not say offline after its stop"
# The root's broker and what it saved go as they came.
rm /etc/mosquitto/conf.d/bme68x-check.conf
systemctl stop mosquitto.service
rm -f /var/lib/mosquitto/mosquitto.db

step "apt-get purge: nothing left but the logs"
# The libraries the install fetched for it go with it.
DEBIAN_FRONTEND=noninteractive apt-get purge --autoremove -y bme68x-sample >apt-purge.log 2>&1 ||
    { cat apt-purge.log; fail "apt-get purge failed"; }
# Quietly, but for the one line on what the MQTT instance left on its broker.
! grep -i 'warning' apt-purge.log || fail "the purge warned: $(cat apt-purge.log)"
grep -qF 'bme68x-sample: the MQTT broker keeps the Home Assistant devices of garage; clear each with bme68x-sample --mqtt URL --ha-forget, from any machine that has bme68x-sample' apt-purge.log ||
    fail "the purge did not say what the broker keeps: $(cat apt-purge.log)"
[ ! -L /var/lib/prometheus/node-exporter/bme68x-hall.prom ] || fail "the purge left the exporter's link"
empty_logs=$(find /var/log -maxdepth 1 -name 'bme68x-sample*' -empty)
[ -z "$empty_logs" ] || fail "the purge left empty logs: $empty_logs"
! systemctl -q is-active bme68x-sample@hall.service || fail "the instance runs after the purge"
[ ! -e /run/bme68x-sample ] || fail "/run/bme68x-sample is left"
snapshot >after.txt
left=$(comm -13 before.txt after.txt |
    grep -vxE '/var/log/bme68x-sample-(hall|garden|garage)\.log(\.1)?|/var/log/bme68x-sample\.csv' || true)
gone=$(comm -23 before.txt after.txt)
[ -z "$left" ] || fail "the purge left: $left"
[ -z "$gone" ] || fail "the purge took: $gone"
[ -f "$log" ] && [ -f "$log.1" ] || fail "the purge took the logs"
echo passed >/root/check/status
