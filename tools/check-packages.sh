#!/usr/bin/env bash
# Makes the Debian packages of a configured build and checks them: their
# contents (dpkg-deb -c) and control fields (dpkg-deb -f), that the programs
# are built for the package's architecture, hardened and stripped, and need
# no library the Depends field leaves out, the maintainer scripts (armhf:
# the refusal of ARMv6), lintian; and, for the build machine's architecture,
# that the consumer builds against libbme68x-dev unpacked into a scratch root.
#
#   tools/check-packages.sh BUILD_DIR [ARCH]
#
# ARCH is the Debian architecture the packages must carry (armhf, arm64,
# amd64...); without it, the one the build was configured for. A build for
# the simulated board makes libbme68x-dev alone; a board build makes
# bme68x-sample as well. Needs dpkg-deb, readelf, lintian, and pkg-config
# for the consumer's pkg-config build.
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 BUILD_DIR [ARCH]" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-4}

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

for tool in cmake cpack dpkg-deb readelf; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build with packaging"

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
cpack_value() {
    sed -n "s/^set(CPACK_$1 \"\\(.*\\)\")$/\\1/p" "$build/CPackConfig.cmake"
}
board=$(cache_value BME68X_BOARD)
release=$(cache_value CMAKE_PROJECT_VERSION)
revision=$(cpack_value DEBIAN_PACKAGE_RELEASE)
arch=${2:-$(cpack_value DEBIAN_PACKAGE_ARCHITECTURE)}
arch=${arch:-$(dpkg --print-architecture)}
packages=$build/packages

echo "== check-packages: $board board, $arch, release $release"
rm -f "$packages"/*.deb
cmake --build "$build" -j "$jobs" >"$build/package-build.log" 2>&1 ||
    { cat "$build/package-build.log" >&2; fail "the build failed"; }
cpack --config "$build/CPackConfig.cmake" >"$build/cpack.log" 2>&1 ||
    { cat "$build/cpack.log" >&2; fail "cpack failed"; }

# The version follows the source: the release at its tag, else the release
# with the time and name of the commit (or of the packaging, for a tree with
# changes), so that a rebuilt package is newer than the one before.
made=$(find "$packages" -maxdepth 1 -name "libbme68x-dev_*_$arch.deb")
[ "$(wc -l <<<"$made")" -eq 1 ] && [ -n "$made" ] || fail "not one libbme68x-dev package for $arch: $made"
version=$(dpkg-deb -f "$made" Version)
source_root=$(sed -n 's/^set(CPACK_BME68X_SOURCE_DIR "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
snapshot="\+git[0-9]{14}\.[0-9a-f]{12}"
if [ "$(git -C "$source_root" rev-parse --show-toplevel 2>/dev/null)" = "$source_root" ] &&
    ! git -C "$source_root" describe --tags --exact-match --match "v$release" HEAD >/dev/null 2>&1; then
    commit=$(git -C "$source_root" rev-parse --short=12 HEAD)
    [[ $version =~ ^$release\+git[0-9]{14}\.$commit-$revision$ ]] ||
        fail "version $version does not name commit $commit of $source_root"
else
    [[ $version =~ ^$release($snapshot)?-$revision$ ]] || fail "version $version is not release $release"
fi
echo "version $version"

work=$(mktemp -d "${TMPDIR:-/tmp}/bme68x-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The regular files a package holds, one path a line, sorted.
package_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort
}

# Fails unless the package holds one file for each pattern and nothing else.
expect_files() {
    local deb=$1 path pattern hits
    shift
    local actual
    actual=$(package_files "$deb")
    for pattern in "$@"; do
        hits=$(grep -cE "^$pattern$" <<<"$actual" || true)
        [ "$hits" -eq 1 ] || fail "$(basename "$deb") holds $hits files like $pattern:"$'\n'"$actual"
    done
    while read -r path; do
        for pattern in "$@"; do
            [[ $path =~ ^$pattern$ ]] && continue 2
        done
        fail "$(basename "$deb") holds $path, which does not belong there"
    done <<<"$actual"
}

expect_field() {
    local deb=$1 field=$2 value=$3 actual
    actual=$(dpkg-deb -f "$deb" "$field")
    [ "$actual" = "$value" ] || fail "$(basename "$deb"): $field is '$actual', not '$value'"
}

deb_of() {
    local deb=$packages/${1}_${version}_$arch.deb
    [ -f "$deb" ] || fail "no $(basename "$deb") in $packages: $(ls "$packages")"
    echo "$deb"
}

# The copyright file and Debian changelog each package carries.
doc_files() {
    echo "\./usr/share/doc/$1/copyright" "\./usr/share/doc/$1/changelog\.Debian\.gz"
}

# The Debian changelog of a package: its newest entry is the package's own
# version, and the releases' entries are those the build made from
# CHANGELOG.md, below a snapshot's entry or alone for a release.
check_changelog() {
    local deb=$1 text built
    text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/doc/*/changelog.Debian.gz' | zcat)
    built=$(zcat "$build/debian/changelog.Debian.gz")
    echo "$text" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
        fail "$(basename "$deb")'s changelog starts with another version than $version:"$'\n'"$text"
    if [ "$version" = "$release-$revision" ]; then
        [ "$text" = "$built" ] || fail "$(basename "$deb")'s changelog is not the release's:"$'\n'"$text"
    else
        [[ $text == *$'\n\n'"$built" ]] ||
            fail "$(basename "$deb")'s changelog does not end with the releases':"$'\n'"$text"
    fi
}

# --- libbme68x-dev: the driver, its C and C++ headers, CMake and pkg-config
# files, in the target's multiarch directory so that several can be installed.
dev=$(deb_of libbme68x-dev)
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) ||
    fail "no multiarch directory known for $arch"
libdir="\./usr/lib/$multiarch"
# shellcheck disable=SC2046 # the names are words
expect_files "$dev" '\./usr/include/bme68x\.h' '\./usr/include/bme68x\.hpp' "$libdir/libbme68x\.a" \
    "$libdir/cmake/bme68x/bme68xConfig\.cmake" "$libdir/cmake/bme68x/bme68xConfigVersion\.cmake" \
    "$libdir/cmake/bme68x/bme68x-targets\.cmake" "$libdir/cmake/bme68x/bme68x-targets-[a-z]+\.cmake" \
    "$libdir/pkgconfig/bme68x\.pc" $(doc_files libbme68x-dev)
expect_field "$dev" Package libbme68x-dev
expect_field "$dev" Architecture "$arch"
expect_field "$dev" Version "$version"
expect_field "$dev" Depends ""
expect_field "$dev" Multi-Arch same
check_changelog "$dev"
echo "libbme68x-dev: contents, control fields and changelog as they must be"

# --- bme68x-sample: the board programs, their unit, the README.
machine_of() {
    case $1 in
    armhf) echo "ARM" ;;
    arm64) echo "AArch64" ;;
    amd64) echo "Advanced Micro Devices X86-64" ;;
    *) echo "" ;;
    esac
}

# The package each shared library the programs need belongs to.
package_of_library() {
    case $1 in
    # The dynamic loader: the ARM stack protector's guard lives there.
    libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | ld-linux-*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    libwiringPi.so*) echo wiringpi ;;
    libssl.so.3 | libcrypto.so.3) echo libssl3 ;;
    *) echo "" ;;
    esac
}

# Debian's hardening, read from the program as hardening-check reads it:
# position-independent, relocations read-only and bound at start, the stack
# protector and the checked C library calls; and no symbol table or debug
# information left.
check_hardening() {
    local program=$1 name dynamic symbols
    name=$(basename "$program")
    dynamic=$(readelf -dW "$program")
    symbols=$(readelf --dyn-syms -W "$program")
    [[ $(readelf -hW "$program") == *"Type:"*"DYN ("* ]] || fail "$name is not position-independent"
    [[ $(readelf -lW "$program") == *GNU_RELRO* ]] || fail "$name has no read-only relocations"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$name is not bound at start"
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    grep -Eq ' __[a-z]+_chk(@|$)' <<<"$symbols" || fail "$name calls no checked C library function"
    if grep -Eq '\.symtab|\.debug_' <<<"$(readelf -SW "$program")"; then
        fail "$name is not stripped"
    fi
}

check_program() {
    local program=$1 depends=$2 machine library package needed_glibc depended_glibc
    check_hardening "$program"
    machine=$(machine_of "$arch")
    if [ -n "$machine" ]; then
        [[ $(readelf -h "$program") == *"Machine:"*"$machine"* ]] ||
            fail "$(basename "$program") is not a program for $arch"
    fi
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        package=$(package_of_library "$library")
        [ -n "$package" ] || fail "$(basename "$program") needs $library, of no known package"
        [[ ", $depends" == *", $package"* ]] ||
            fail "$(basename "$program") needs $library but Depends has no $package: $depends"
    done
    needed_glibc=$(readelf -V "$program" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
        sort -uV | tail -1)
    depended_glibc=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
    if [ -n "$needed_glibc" ] && { [ -z "$depended_glibc" ] ||
        [ "$(printf '%s\n' "$needed_glibc" "$depended_glibc" | sort -V | tail -1)" != \
            "$depended_glibc" ]; }; then
        fail "$(basename "$program") needs glibc $needed_glibc, Depends: $depends"
    fi
}

if [ "$board" = sim ]; then
    # Programs on the simulated board are for a PC, not for a package.
    [ -z "$(find "$packages" -name 'bme68x-sample_*.deb')" ] ||
        fail "a build for the simulated board packaged its programs"
    echo "bme68x-sample: not made for the simulated board, as it must not be"
else
    sample=$(deb_of bme68x-sample)
    # shellcheck disable=SC2046 # the names are words
    expect_files "$sample" '\./usr/bin/bme68x-sample' '\./usr/bin/bme68x-selftest' \
        '\./usr/share/doc/bme68x-sample/README\.md' $(doc_files bme68x-sample) \
        '\./usr/share/man/man1/bme68x-sample\.1\.gz' '\./usr/share/man/man1/bme68x-selftest\.1\.gz' \
        '\./usr/share/man/man1/bme68x-plot\.1\.gz' '\./usr/share/man/man5/bme68x-sample\.conf\.5\.gz' \
        '\./usr/bin/bme68x-plot' '\./usr/libexec/bme68x-sample/plot-air-scan' \
        '\./usr/lib/systemd/system/bme68x-sample\.service' \
        '\./usr/lib/systemd/system/bme68x-sample@\.service' \
        '\./usr/libexec/bme68x-sample/instance-start' '\./usr/libexec/bme68x-sample/settings-read' \
        '\./lib/systemd/system-generators/bme68x-sample-mqtt' \
        '\./usr/lib/sysusers\.d/bme68x-sample\.conf' '\./lib/udev/rules\.d/60-bme68x-sample\.rules' \
        '\./etc/bme68x-sample/example\.conf' '\./etc/logrotate\.d/bme68x-sample' 
    expect_field "$sample" Package bme68x-sample
    expect_field "$sample" Architecture "$arch"
    expect_field "$sample" Version "$version"
    check_changelog "$sample"
    depends=$(dpkg-deb -f "$sample" Depends)
    dpkg-deb -x "$sample" "$work/sample-root"
    needs_wiringpi=no
    for program in bme68x-sample bme68x-selftest; do
        check_program "$work/sample-root/usr/bin/$program" "$depends"
        # From a here-string: grep -q leaving early would fail a pipe under pipefail.
        if grep -q '(NEEDED).*\[libwiringPi\.so' <<<"$(readelf -d "$work/sample-root/usr/bin/$program")"; then
            needs_wiringpi=yes
        fi
    done
    # wiringpi only where a program needs its shared library: never for the
    # kernel board, nor for a wiringPi linked in.
    names_wiringpi='^(.*, *)?wiringpi( |,|\(|$)'
    if [[ $depends =~ $names_wiringpi ]] && [ $needs_wiringpi = no ]; then
        fail "bme68x-sample depends on wiringpi, which no program needs: $depends"
    fi
    # The units start the programs where the package puts them.
    for unit in bme68x-sample.service bme68x-sample@.service; do
        started=$(sed -n 's/^ExecStart=//p' "$work/sample-root/usr/lib/systemd/system/$unit" |
            grep -oE '/[^ ]*/(bme68x-[a-z]+|instance-start)' | sort -u)
        [ -n "$started" ] || fail "$unit starts no program of the package"
        for path in $started; do
            [ -x "$work/sample-root$path" ] || fail "$unit starts $path, which the package does not hold"
        done
    done
    grep -qx 'program=/usr/bin/bme68x-sample' "$work/sample-root/usr/libexec/bme68x-sample/instance-start" ||
        fail "instance-start does not start /usr/bin/bme68x-sample"
    # The maintainer scripts; 32-bit programs of ARMv7 code (those of a cross
    # build) come in a package that says so and that an ARMv6 board refuses.
    dpkg-deb -e "$sample" "$work/control"
    for script in postinst prerm postrm; do
        [ -x "$work/control/$script" ] || fail "bme68x-sample has no $script"
    done
    armv7=no
    if [ "$arch" = armhf ]; then
        [[ $(readelf -A "$work/sample-root/usr/bin/bme68x-sample") == *"Tag_CPU_arch: v6"* ]] || armv7=yes
    fi
    description=$(dpkg-deb -f "$sample" Description)
    if [ $armv7 = yes ]; then
        [[ $description == *"needs ARMv7 or later (Pi 2, 3, 4, 5, Zero 2)"* ]] ||
            fail "the armhf package of ARMv7 programs does not say it needs ARMv7"
        [ -x "$work/control/preinst" ] || fail "the armhf package of ARMv7 programs has no preinst"
        bash "$root/tests/packaging/preinst_test.sh" "$work/control/preinst" || fail "the armhf preinst"
        [[ $(dpkg-deb -f "$dev" Description) == *"library is ARMv7 code"* ]] ||
            fail "the armhf library package of ARMv7 code does not say so"
    else
        [[ $(dpkg-deb -f "$dev" Description) != *ARMv7* ]] || fail "the $arch library package says ARMv7"
        [[ $description != *ARMv7* ]] || fail "the $arch package says it needs ARMv7"
        [ ! -e "$work/control/preinst" ] || fail "the $arch package has a preinst"
    fi
    echo "bme68x-sample: contents, control fields and changelog as they must be (Depends: $depends)"
fi

# --- The consumer against the unpacked -dev package, where it can run.
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    dpkg -x "$dev" "$work/dev-root"
    rc=0
    bash "$root/tests/packaging/consumer/check.sh" "$work/dev-root/usr" "$work/consumer" || rc=$?
    [ $rc -eq 0 ] || fail "the consumer does not build against libbme68x-dev"
else
    echo "consumer: not built, $arch is not the build machine's architecture"
fi
# --- Debian's own checks: no error and no warning, on any package; an
# override ships in its package with its reason.
command -v lintian >/dev/null || fail "lintian not found (Debian's lintian)"
for deb in "$packages"/*.deb; do
    said=$(lintian --no-cfg --fail-on error,warning "$deb" 2>"$work/lintian.err") ||
        fail "lintian on $(basename "$deb"):"$'\n'"$said$(cat "$work/lintian.err")"
    echo "lintian: $(basename "$deb") passes"
done
echo "== check-packages: passed"
