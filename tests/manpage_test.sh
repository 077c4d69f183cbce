#!/usr/bin/env bash
# The manual pages as made by the build: each renders without a warning and
# names every option its program's --help lists, and has the sections a
# user looks for.
#
#   tests/manpage_test.sh MAN_DIR PROGRAM...
#
# BME68X_LAUNCHER starts the programs of a cross build (the emulator).
set -euo pipefail
man_dir=$1
shift
read -ra launcher <<<"${BME68X_LAUNCHER:-}"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in groff help2man; do
    command -v $tool >/dev/null || fail "$tool is not installed (make test installs it)"
done

for program in "$@"; do
    name=$(basename "$program")
    page=$man_dir/$name.1
    [ -f "$page" ] || fail "no manual page $page (help2man missing at configure time?)"
    said=$(groff -man -ww -z "$page" 2>&1) || fail "$name.1 does not render: $said"
    [ -z "$said" ] || fail "$name.1 renders with warnings: $said"
    text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "ERROR CODES" ENVIRONMENT FILES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "$name.1 has no $section section"
    done
    help=$("${launcher[@]}" "$program" --help)
    options=$(grep -oE '(^|[[:space:]])--[a-z0-9-]+' <<<"$help" | tr -d ' \t' | sort -u)
    [ -n "$options" ] || fail "$name --help lists no option: $help"
    for option in $options; do
        grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|$)" <<<"$text" ||
            fail "$name.1 does not mention $option"
    done
    echo "$name.1: renders cleanly, names $(wc -w <<<"$options") options"
done
