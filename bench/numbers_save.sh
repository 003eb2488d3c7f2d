#!/usr/bin/env bash
# What storing numbers as numbers costs a save: nendaro-convert with and without --numbers on
# a table whose records are half numbers and dates (bench/gen_table.py --half-numbers), to
# .xlsx at XLSX_ROWS records (a million by default) and to .xls at XLS_ROWS (65,535, the
# most an Excel 97 sheet holds), side by side in one run.
#
#   bench/numbers_save.sh [BUILD_DIR]
#   XLSX_ROWS=100000 RUNS=5 bench/numbers_save.sh build
#
# The four runs take turns, RUNS rounds (3 by default), so that a machine shared with others
# disturbs them alike; of each the fastest run is kept, with its CPU time (user + system, all
# threads) and peak memory, from /usr/bin/time -v. The ratio is --numbers over the plain save
# of the same format.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
xlsx_rows=${XLSX_ROWS:-1000000}
xls_rows=${XLS_ROWS:-65535}
runs=${RUNS:-3}
convert=$build/tools/nendaro-convert
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 bench/gen_table.py --half-numbers "$xlsx_rows" "$out/big.xml"
/usr/bin/python3 bench/gen_table.py --half-numbers "$xls_rows" "$out/small.xml"

labels=(xlsx xlsx-numbers xls xls-numbers)
commands=("$convert $out/big.xml $out/plain.xlsx"
    "$convert --numbers $out/big.xml $out/numbers.xlsx"
    "$convert $out/small.xml $out/plain.xls"
    "$convert --numbers $out/small.xml $out/numbers.xls")

# shellcheck source=bench/turns.sh
source bench/turns.sh
run_in_turns "$runs" "$out"

printf '.xlsx: %s records x 10 fields, .xls: %s; half numbers and dates; best of %d\n' \
    "$xlsx_rows" "$xls_rows" "$runs"
printf '%-13s %9s %9s %12s %11s %10s\n' "" "wall s" "CPU s" "peak KiB" "wall ratio" "CPU ratio"
for label in "${labels[@]}"; do
    plain=${label%-numbers}
    awk -v l="$label" -v w="${wall[$label]}" -v c="${cpu[$label]}" -v r="${rss[$label]}" \
        -v pw="${wall[$plain]}" -v pc="${cpu[$plain]}" \
        'BEGIN { printf "%-13s %9.2f %9.2f %12d %11.2f %10.2f\n", l, w, c, r, w / pw, c / pc }'
done
