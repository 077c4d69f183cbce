# What both unit tests share, sourced by them: fail, a stop where systemd's
# tools are missing, a scratch folder ($scratch), and check_unit.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
command -v systemd-analyze >/dev/null || fail "systemd-analyze is not installed (Debian's systemd)"
scratch=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-unit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# check_unit UNIT_FILE "DEVICE:rw ...": systemd's own checker says nothing,
# and the sandbox as systemd rates it is at most 1.5 on its scale of 0
# (tight) to 10 (none), with the essentials in force and the given devices
# the only ones. The report goes to grep as a here-string: in a pipe, grep -q
# leaving at its first match can kill the writer with SIGPIPE, which
# pipefail counts as a failure.
check_unit() {
    local unit=$1 expected_devices=$2 said check devices
    # Unknown keys and bad values are only warnings: any output is a failure.
    said=$(cd "$(dirname "$unit")" && systemd-analyze verify --man=no "./$(basename "$unit")" 2>&1) ||
        fail "verify: $said"
    [ -z "$said" ] || fail "verify: $said"
    said=$(systemd-analyze security --offline=yes --no-pager --threshold=15 "$unit" 2>&1) ||
        fail "exposure: $(echo "$said" | tail -n 1)"
    for check in User=/DynamicUser= NoNewPrivileges= ProtectSystem= ProtectHome= PrivateTmp= \
        PrivateNetwork=; do
        grep -q "^✓ $check " <<<"$said" || fail "$check not in force: $(grep " $check " <<<"$said")"
    done
    grep -q '^✓ ProtectSystem= .*strict' <<<"$said" || fail "ProtectSystem is not strict"
    devices=$(sed -n 's/^✗ DeviceAllow= .*device ACL with some special devices: //p' <<<"$said" |
        tr ' ' '\n' | grep -E '^(/dev/|char-|block-)' | grep -vx 'char-rtc:r' | sort | tr '\n' ' ')
    [ "$devices" = "$expected_devices " ] || fail "devices allowed: '$devices'"
}
