#!/usr/bin/env bash
# The armhf package's pre-install script on each kind of board, told apart
# by the machine name the kernel reports: only an ARMv6 board is refused,
# with one line saying what to do, and only on install or upgrade.
set -euo pipefail
script=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# machine, dpkg's argument, exit status
cases=(
    "armv6l install 1"
    "armv6l upgrade 1"
    "armv6l abort-upgrade 0"
    "armv7l install 0"
    "armv8l install 0"
    "aarch64 install 0"
)
for entry in "${cases[@]}"; do
    read -r machine action status <<<"$entry"
    printf '#!/bin/sh\necho %s\n' "$machine" >"$scratch/uname"
    chmod +x "$scratch/uname"
    rc=0
    said=$(PATH=$scratch:$PATH sh "$script" "$action" 2>&1) || rc=$?
    [ "$rc" -eq "$status" ] || fail "$machine $action: exit status $rc, not $status ($said)"
    if [ "$status" -eq 0 ]; then
        [ -z "$said" ] || fail "$machine $action: said '$said'"
    else
        [ "$(wc -l <<<"$said")" -eq 1 ] || fail "$machine $action: more than one line: $said"
        [[ $said == *"ARMv7 or later"*"build the programs on the board"* ]] ||
            fail "$machine $action: '$said'"
    fi
done
echo "preinst: refuses ARMv6 only"
