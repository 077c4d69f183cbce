#!/usr/bin/env bash
# The README's front door on a fresh machine: a Debian root of
# `debootstrap --variant=minbase` with the README's prerequisites alone
# (g++, cmake, make, git), the source tree copied into it as a fresh clone
# has it. There, as a user, `make test` stops before building with the one
# line naming the apt-get install command; as root, `make package` of the
# kernel board installs help2man and makes a package with its manual
# pages, `make run` prints readings, and `make test` installs everything
# else the suite needs and passes. A package the suite needs and
# tools/test-packages forgot fails here, on any machine.
#
#   tools/check-fresh-tree.sh [WORK_DIR]
#
# Needs root, debootstrap and systemd-nspawn; the network, for apt-get in
# the root (the packages it downloads are kept beside the packed root).
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "${1:-$root_dir/build-target/fresh-tree}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

fail() {
    echo "check-fresh-tree: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn tar; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done
# shellcheck source=debian-root.sh
source "$root_dir/tools/debian-root.sh"
# shellcheck source=../tests/packaging/fresh_tree.sh
source "$root_dir/tests/packaging/fresh_tree.sh"

root=$work/root
debian_root "$root" g++,cmake,make,git "$work"
apt_cache=$(debian_cache "$work")/fresh-tree-apt
mkdir -p "$apt_cache/partial"
src=/home/builder/src
chroot "$root" useradd --create-home builder
copy_fresh_tree "$root_dir" "$root$src"
chroot "$root" chown -R builder: "$src"

# inside [--user] COMMAND: runs a shell command in the root's source tree,
# as root or as the user, its output in $work/out; its status in $rc.
inside() {
    local as=()
    if [ "$1" = --user ]; then
        as=(--user=builder)
        shift
    fi
    rc=0
    timeout 3600 systemd-nspawn -q -D "$root" --register=no --keep-unit --pipe "${as[@]}" \
        --chdir="$src" --bind="$apt_cache:/var/cache/apt/archives" --setenv=JOBS="$jobs" \
        --setenv=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "$1" >"$work/out" 2>&1 </dev/null || rc=$?
}
show() { tail -n 40 "$work/out" >&2; }

echo "== check-fresh-tree: as a user, make test names the command"
inside --user "make test"
[ $rc -ne 0 ] || { show; fail "make test passed as a user on a machine without its packages"; }
line=$(grep -E '^make test: Debian packages it needs are missing; install them with: sudo apt-get install [a-z0-9.+ -]+$' \
    "$work/out" || true)
[ -n "$line" ] || { show; fail "make test as a user did not name the apt-get command"; }
# That line and make's own note that the recipe failed, nothing else (but
# what systemd-nspawn itself says as the container goes).
[ "$(grep -cvE '^make(\[[0-9]+\])?: \*\*\* |^Attempted to remove disk file system' "$work/out")" -eq 1 ] ||
    { show; fail "make test as a user said more than that line"; }
[ ! -e "$root$src/build" ] || fail "make test as a user built before it stopped"
echo "$line"

echo "== check-fresh-tree: as root, make package (help2man not installed) has the manual pages"
inside "! command -v help2man && make package BUILD=build-pi CMAKE_FLAGS=-DBME68X_BOARD=linux"
[ $rc -eq 0 ] || { show; fail "make package failed"; }
deb=$(find "$root$src/build-pi/packages" -name 'bme68x-sample_*.deb' | head -n 1)
[ -n "$deb" ] || fail "make package made no bme68x-sample package"
# From a here-string: grep -q leaving early would fail a pipe under pipefail.
contents=$(dpkg-deb -c "$deb")
for page in man1/bme68x-sample.1.gz man1/bme68x-selftest.1.gz man1/bme68x-plot.1.gz man5/bme68x-sample.conf.5.gz; do
    grep -q "\./usr/share/man/$page\$" <<<"$contents" || fail "the package has no $page"
done
echo "package $(basename "$deb"): with its manual pages"

echo "== check-fresh-tree: as root, make run prints readings"
# The sampler runs until it is stopped: stopped once its second reading came.
inside "make run >run.log 2>&1 & for _ in \$(seq 1200); do grep -q '^2, 22.50, ' run.log && break; sleep 0.5; done; \
kill %1; wait; cat run.log"
grep -q '^1, 22.50, ' "$work/out" && grep -q '^2, 22.50, ' "$work/out" ||
    { show; fail "make run printed no two readings"; }
echo "make run: two readings"

echo "== check-fresh-tree: as root, make test installs what it needs and passes"
inside "make test"
[ $rc -eq 0 ] || { show; fail "make test failed as root on a fresh machine"; }
grep -E '^make test: installing the Debian packages it needs:' "$work/out" || { show; fail "make test installed nothing"; }
grep -E 'tests passed' "$work/out"
echo "== check-fresh-tree: passed"
