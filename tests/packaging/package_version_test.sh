#!/usr/bin/env bash
# The packages' version follows the source: in a repository of its own, a
# commit after the last gives a newer version, so a rebuilt package
# installs over the one before; the release's tag gives the release, which
# every later commit is newer than; a change not committed is newer than
# its commit; a tree without git is the release.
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

git -C "$repo" init -q
commit_at 2026-12-01T10:00:00Z
first=$(version_of "$repo")
[ "$first" = "0.10.0+git20261201100000.$(git -C "$repo" rev-parse --short=12 HEAD)" ] ||
    fail "the first commit gives $first"
newer "$first" 0.10.0
# A second commit five seconds later, whatever its name.
commit_at 2026-12-01T10:00:05Z
second=$(version_of "$repo")
newer "$second" "$first"
git -C "$repo" tag v0.10.0
[ "$(version_of "$repo")" = 0.10.0 ] || fail "the release's tag gives $(version_of "$repo")"
echo changed >>"$repo/CHANGELOG.md"
changed=$(version_of "$repo")
[[ $changed == 0.10.0+git*.$(git -C "$repo" rev-parse --short=12 HEAD) ]] || fail "a change gives $changed"
newer "$changed" "$second"
# A copy of the tree inside another repository is no repository of its own.
mkdir "$repo/copy"
[ "$(version_of "$repo/copy")" = 0.10.0 ] || fail "a tree without git gives $(version_of "$repo/copy")"
echo "package version: $first, then $second, 0.10.0 at the tag, $changed with a change"
