# Sourced by the checks that boot or enter a throwaway Debian root
# (check-service.sh, check-fresh-tree.sh).
#
# debian_root DEST PACKAGES WORK_DIR: unpacks into DEST a root made by
# `debootstrap --variant=minbase` of bookworm with PACKAGES (a comma-separated
# list), from the Debian archive apt uses here or else Debian's own. The
# root is kept packed in BME68X_ROOT_CACHE (default /var/cache/bme68x-check,
# or WORK_DIR/cache where that cannot be written), under a name made of
# everything that shapes it, so a later run unpacks it instead. Needs root,
# debootstrap and tar; calls fail (the caller's) when debootstrap fails.
debian_suite=bookworm

# The Debian archive apt uses here, else Debian's own.
debian_mirror() {
    local file mirror
    mirror=$(
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            awk -v suite="$debian_suite" '
                /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
                /^$/ { if (ok && uri ~ /\/debian\/?$/) { print uri; exit } uri = ""; ok = 0 }
                END { if (ok && uri ~ /\/debian\/?$/) print uri }' "$file"
        done | head -n 1
        sed -n "s|^deb \(\[[^]]*\] \)\?\(\S*/debian/\?\) $debian_suite .*|\2|p" /etc/apt/sources.list 2>/dev/null |
            head -n 1
    )
    mirror=$(head -n 1 <<<"$mirror")
    echo "${mirror:-http://deb.debian.org/debian}"
}

# debian_cache WORK_DIR: the directory the packed roots (and downloaded
# packages) are kept in.
debian_cache() {
    local cache=${BME68X_ROOT_CACHE:-/var/cache/bme68x-check}
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        cache=$1/cache
        mkdir -p "$cache"
    fi
    echo "$cache"
}

debian_root() {
    local dest=$1 packages=$2 work=$3 mirror cache key tarball fresh
    mirror=$(debian_mirror)
    cache=$(debian_cache "$work")
    key=$(echo "$debian_suite $packages $mirror $(dpkg-query -W -f='${Version}' debootstrap) $(dpkg --print-architecture)" |
        sha256sum | cut -c1-16)
    tarball=$cache/root-$debian_suite-$key.tar
    mkdir -p "$work"
    if [ ! -f "$tarball" ]; then
        echo "== debootstrap $debian_suite with $packages from $mirror (kept in $tarball)"
        fresh=$work/fresh-root
        rm -rf "$fresh"
        debootstrap --variant=minbase --include="$packages" "$debian_suite" "$fresh" "$mirror" \
            >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
        # Another check may be packing the same root: each packs its own, then renames.
        tar -C "$fresh" -cf "$tarball.$$" . && mv "$tarball.$$" "$tarball"
        rm -rf "$fresh"
    fi
    rm -rf "$dest"
    mkdir -p "$dest"
    tar -C "$dest" -xf "$tarball"
}
