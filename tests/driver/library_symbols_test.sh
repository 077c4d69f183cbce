#!/usr/bin/env bash
# The driver library exports its public functions and nothing else: the
# defined global symbols of the archive are exactly the functions that the
# C header declares.
#
#   tests/driver/library_symbols_test.sh NM LIBRARY HEADER
set -euo pipefail

nm_tool=$1
library=$2
header=$3

exported=$("$nm_tool" -g --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort)
declared=$(grep -oE '^BME68X_API [a-z0-9_]+ (bme68x_[a-z0-9_]+)\(' "$header" |
    sed -E 's/.* (bme68x_[a-z0-9_]+)\(/\1/' | sort)
[ -n "$declared" ] || { echo "no public function found in $header" >&2; exit 1; }
if [ "$exported" != "$declared" ]; then
    echo "global symbols of $library differ from the functions of $header:" >&2
    diff <(echo "$declared") <(echo "$exported") >&2 || true
    exit 1
fi
echo "$(wc -l <<<"$exported") global symbols, all public functions"
