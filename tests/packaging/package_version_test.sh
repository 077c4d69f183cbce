#!/usr/bin/env bash
# The packages' version follows the source: in a repository of its own, a
# commit after the last gives a newer version, so a rebuilt package
# installs over the one before; the release's tag gives the release, which
# every later commit is newer than; a change not committed is newer than
# its commit; a tree without git is the release. A snapshot's Debian
# changelog starts with an entry of its own version, dated at the version's
# time, above the releases; a release's is the one the build made.
#
#   tests/packaging/package_version_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TEST_TMPDIR:-${TMPDIR:-/tmp}}/bme68x-version.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package_version_test: $*" >&2
    exit 1
}

repo=$work/source
mkdir "$repo"
version_of() {
    cmake -DCPACK_PACKAGE_VERSION=0.10.0 -DCPACK_BME68X_SOURCE_DIR="$1" \
        -P "$source_dir/cmake/package-version.cmake"
}
commit_at() {
    echo "$1" >>"$repo/CHANGELOG.md"
    git -C "$repo" add CHANGELOG.md
    GIT_COMMITTER_DATE=$1 GIT_AUTHOR_DATE=$1 git -C "$repo" -c user.name=t -c user.email=t@example.org \
        commit -qm "$1"
}
newer() {
    dpkg --compare-versions "$1" gt "$2" || fail "$1 is not newer than $2"
}

# The packages' changelog as cpack leaves it for the tree in $1: the
# build's changelog staged where cpack installs it, then the version worked
# out and the pre-build step run on the staged tree, in one cmake as in
# cpack. Prints the version, a line "--", and the staged changelog.
maintainer="Packager <packager@example.org>"
built_changelog=$work/built/changelog.Debian.gz
printf 'include(%s)\ninclude(%s)\nfile(WRITE %s ${CPACK_DEBIAN_PACKAGE_VERSION})\n' \
    "$source_dir/cmake/package-version.cmake" "$source_dir/cmake/package-changelog.cmake" \
    "$work/version" >"$work/cpack-steps.cmake"
packaged_changelog() {
    local doc=$work/stage/dev/usr/share/doc/libbme68x-dev
    rm -rf "$work/stage" "$work/built" "$work/toplevel"
    mkdir -p "$doc" "$work/built"
    cmake -DCHANGELOG="$1/CHANGELOG.md" -DOUTPUT="$built_changelog" -DSOURCE=bme68x -DREVISION=1 \
        "-DMAINTAINER=$maintainer" -DGZIP="$(command -v gzip)" -P "$source_dir/cmake/debian-changelog.cmake"
    cp "$built_changelog" "$doc/"
    cmake -DCPACK_PACKAGE_VERSION=0.10.0 -DCPACK_BME68X_SOURCE_DIR="$1" -DCPACK_PACKAGE_NAME=bme68x \
        -DCPACK_DEBIAN_PACKAGE_RELEASE=1 "-DCPACK_PACKAGE_CONTACT=$maintainer" \
        -DCPACK_BME68X_GZIP="$(command -v gzip)" -DCPACK_TOPLEVEL_DIRECTORY="$work/toplevel" \
        -DCPACK_TEMPORARY_DIRECTORY="$work/stage" -P "$work/cpack-steps.cmake" >/dev/null
    printf '%s\n--\n' "$(cat "$work/version")"
    zcat "$doc/changelog.Debian.gz"
}
# Fails unless the changelog packaged_changelog printed ($1) is one Debian's
# tools read, whose newest entry is its version's, the releases below it.
expect_own_version() {
    local version=${1%%$'\n'*} versions
    echo "${1#*$'\n'--$'\n'}" >"$work/changelog"
    versions=$(dpkg-parsechangelog -l "$work/changelog" --all --format rfc822 |
        sed -n 's/^Version: //p' | tr '\n' ' ')
    [ "$versions" = "$version-1 0.10.0-1 0.9.0-1 " ] ||
        fail "the changelog of $version holds the versions $versions:"$'\n'"$(cat "$work/changelog")"
}
# Fails unless the changelog packaged_changelog printed ($1) is the
# build's own, of the release.
expect_release() {
    [ "$1" = "0.10.0"$'\n'"--"$'\n'"$(zcat "$built_changelog")" ] || fail "$2's changelog:"$'\n'"$1"
}

# Two releases with a heading of no release between them, whose lines
# belong to neither.
cat >"$repo/CHANGELOG.md" <<'EOF'
# Changelog

Each release: its version, its date, and what changed for a user.

## Unreleased

- Heater steps named in the records,
  with their temperature.
- A second unreleased item.

## 0.10.0 (2026-11-20)

- The tenth release's item.

## Notes between releases

- A note that belongs to no release.

## 0.9.0 (2026-11-10)

- The ninth release's item,
  in two lines.

EOF

git -C "$repo" init -q
commit_at 2026-12-01T10:00:00Z
first=$(version_of "$repo")
[ "$first" = "0.10.0+git20261201100000.$(git -C "$repo" rev-parse --short=12 HEAD)" ] ||
    fail "the first commit gives $first"
newer "$first" 0.10.0
packaged=$(packaged_changelog "$repo")
expect_own_version "$packaged"
[ "$packaged" = "$first
--
bme68x ($first-1) unstable; urgency=medium

  * Heater steps named in the records,
    with their temperature.
  * A second unreleased item.

 -- $maintainer  Tue, 01 Dec 2026 10:00:00 +0000

bme68x (0.10.0-1) unstable; urgency=medium

  * The tenth release's item.

 -- $maintainer  Fri, 20 Nov 2026 12:00:00 +0000

bme68x (0.9.0-1) unstable; urgency=medium

  * The ninth release's item,
    in two lines.

 -- $maintainer  Tue, 10 Nov 2026 12:00:00 +0000" ] || fail "the first commit's changelog:"$'\n'"$packaged"
# A second commit five seconds later, whatever its name.
commit_at 2026-12-01T10:00:05Z
second=$(version_of "$repo")
newer "$second" "$first"
git -C "$repo" tag v0.10.0
[ "$(version_of "$repo")" = 0.10.0 ] || fail "the release's tag gives $(version_of "$repo")"
expect_release "$(packaged_changelog "$repo")" "the release's tag"
echo changed >>"$repo/CHANGELOG.md"
changed=$(version_of "$repo")
[[ $changed == 0.10.0+git*.$(git -C "$repo" rev-parse --short=12 HEAD) ]] || fail "a change gives $changed"
newer "$changed" "$second"
# A change's version takes the packaging's time, and so does its entry.
packaged=$(packaged_changelog "$repo")
expect_own_version "$packaged"
stamp=${packaged#0.10.0+git}
stamp=${stamp:0:14}
entry_date=$(date -u -R -d "${stamp:0:8} ${stamp:8:2}:${stamp:10:2}:${stamp:12:2}")
[[ $packaged == *" -- $maintainer  $entry_date"$'\n\n'"bme68x (0.10.0-1)"* ]] ||
    fail "a change's changelog is not dated $entry_date, at its version's time:"$'\n'"$packaged"
# A snapshot with nothing unreleased says which commit it is.
git -C "$repo" checkout -q CHANGELOG.md
sed -i '/^## Unreleased$/,/^## 0\.10\.0/{/^## 0\.10\.0/!d}' "$repo/CHANGELOG.md"
commit_at 2026-12-01T10:00:10Z
packaged=$(packaged_changelog "$repo")
expect_own_version "$packaged"
[[ $packaged == *"urgency=medium"$'\n\n'"  * A snapshot of commit $(git -C "$repo" rev-parse --short=12 HEAD)."$'\n\n'" -- $maintainer  Tue, 01 Dec 2026 10:00:10 +0000"$'\n\n'"bme68x (0.10.0-1)"* ]] ||
    fail "a snapshot with nothing unreleased:"$'\n'"$packaged"
# A copy of the tree inside another repository is no repository of its own.
mkdir "$repo/copy"
[ "$(version_of "$repo/copy")" = 0.10.0 ] || fail "a tree without git gives $(version_of "$repo/copy")"
cp "$repo/CHANGELOG.md" "$repo/copy/"
expect_release "$(packaged_changelog "$repo/copy")" "a tree without git"
echo "package version: $first, then $second, 0.10.0 at the tag, $changed with a change; each changelog starts with its version"
