#!/usr/bin/env bash
# The manual pages as made by the build: each renders without a warning,
# has the sections a user looks for and a footer of the version alone, and
# names every option its program's --help lists; the sampler's page names
# the four stop signals and every metric the Prometheus file has; the
# plotter's page renders, and the settings file's page names every key the
# service's start script takes.
#
#   tests/packaging/manpage_test.sh SOURCE_DIR MAN_DIR PROGRAM...
#
# BME68X_LAUNCHER starts the programs of a cross build (the emulator).
set -euo pipefail
source_dir=$1
man_dir=$2
shift 2
read -ra launcher <<<"${BME68X_LAUNCHER:-}"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in groff help2man; do
    command -v $tool >/dev/null || fail "$tool is not installed (make test installs it)"
done
version=$(sed -n 's/^project(bme68x_sampler VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")

# render PAGE: its text, or a failure for a warning.
render() {
    local said
    said=$(groff -man -ww -z "$1" 2>&1) || fail "$(basename "$1") does not render: $said"
    [ -z "$said" ] || fail "$(basename "$1") renders with warnings: $said"
    said=$(LC_ALL=C groff -man -ww -Tascii -P-cbou "$1" 2>&1 >/dev/null)
    [ -z "$said" ] || fail "$(basename "$1") renders on a plain terminal with warnings: $said"
    LC_ALL=C groff -man -Tascii -P-cbou "$1" 2>/dev/null
}
has_sections() {
    local name=$1 text=$2 section
    shift 2
    for section in "$@"; do
        grep -qx "$section" <<<"$text" || fail "$name has no $section section"
    done
}

for program in "$@"; do
    name=$(basename "$program")
    page=$man_dir/$name.1
    [ -f "$page" ] || fail "no manual page $page (help2man missing at configure time?)"
    text=$(render "$page")
    has_sections "$name.1" "$text" NAME SYNOPSIS DESCRIPTION "EXIT STATUS" SIGNALS "ERROR CODES" \
        ENVIRONMENT FILES EXAMPLES "SEE ALSO"
    footer=$(sed -n 's/^\.TH [^ ]* "1" "[^"]*" "\([^"]*\)".*/\1/p' "$page")
    [ "$footer" = "bme68x-sample $version" ] || fail "$name.1 has the footer source '$footer'"
    help=$("${launcher[@]}" "$program" --help)
    options=$(grep -oE '(^|[[:space:]])--[a-z0-9-]+' <<<"$help" | tr -d ' \t' | sort -u)
    [ -n "$options" ] || fail "$name --help lists no option: $help"
    for option in $options; do
        grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|$)" <<<"$text" ||
            fail "$name.1 does not mention $option"
    done
    if [ "$name" = bme68x-sample ]; then
        has_sections "$name.1" "$text" "DATA FORMATS" "PROMETHEUS METRICS"
        for signal in SIGTERM SIGINT SIGHUP SIGQUIT; do
            grep -q "$signal" <<<"$(sed -n '/^SIGNALS$/,/^[A-Z]/p' <<<"$text")" ||
                fail "$name.1 does not say what $signal does"
        done
        for metric in $(grep -ohE '"bme68x_[a-z_]+' "$source_dir"/app/outputs/prom*.cpp | tr -d '"' | sort -u); do
            grep -q -- "$metric" <<<"$text" || fail "$name.1 does not describe the metric $metric"
        done
    fi
    echo "$name.1: renders cleanly, names $(wc -w <<<"$options") options"
done

# The plotter's page, written by hand.
text=$(render "$man_dir/bme68x-plot.1")
has_sections bme68x-plot.1 "$text" NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"

# The settings file's page: every key the settings reader takes, and no other.
page=$man_dir/bme68x-sample.conf.5
[ -f "$page" ] || fail "no manual page $page"
text=$(render "$page")
has_sections bme68x-sample.conf.5 "$text" NAME SYNOPSIS DESCRIPTION SETTINGS MISTAKES EXAMPLES FILES "SEE ALSO"
keys=$(sh "$source_dir/packaging/settings-read" --table | awk 'NF > 1 { print $1 }')
[ "$(wc -w <<<"$keys")" -ge 10 ] || fail "the table of settings: $keys"
described=$(sed -n '/^SETTINGS$/,/^[A-Z]/p' <<<"$text" | awk '/^       [A-Z_]+( |$)/ { print $1 }')
[ "$(sort <<<"$keys")" = "$(sort <<<"$described")" ] ||
    fail "bme68x-sample.conf.5 describes '$(echo $described)', the reader takes '$(echo $keys)'"
echo "bme68x-sample.conf.5: renders cleanly, describes the $(wc -w <<<"$keys") settings"
