#!/usr/bin/env bash
# Sorting and finding on the table of a generated record file of SIZE_MB (1770 MB by default:
# 5.5 million rows of ten columns), as the window sorts for a click on a column's header and
# finds for Edit > Find: the milliseconds of each step and the memory then.
#
#   bench/table_order.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mb=${2:-1770}
data=bench/data
mkdir -p "$data"
file=$data/records-${mb}MB.xml
[ -f "$file" ] || "$build/bench/gen_records" "$mb" "$file"
cat "$file" >/dev/null  # into the page cache
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/table_order" "$file" "$out"
