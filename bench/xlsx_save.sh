#!/usr/bin/env bash
# The .xlsx save of a table of ROWS records of ten fields (a million by default) against the
# least a program can do with libxlsxwriter: bench/tsv_to_xlsx on the same table as
# tab-separated text, plain (c-xlsx) and with the formatting Nendaro writes (c-xlsx-fmt). With
# BASELINE=another nendaro-convert, that build runs beside them.
#
#   bench/xlsx_save.sh [BUILD_DIR] [ROWS]
#   BASELINE=old/nendaro-convert bench/xlsx_save.sh build
#
# The programs take turns, RUNS rounds (3 by default), so that a machine shared with others
# disturbs them alike; of each the fastest run is kept, with its CPU time (user + system, all
# threads) and peak memory, from /usr/bin/time -v, and the size of the workbook it wrote.
# Ratios are to plain tsv_to_xlsx.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-1000000}
runs=${RUNS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 bench/gen_table.py "$rows" "$out/table.xml"
"$build/tools/nendaro-convert" --text "$out/table.xml" "$out/table.tsv" >/dev/null

labels=(xlsx c-xlsx c-xlsx-fmt)
files=("$out/ours.xlsx" "$out/c.xlsx" "$out/c-fmt.xlsx")
commands=("$build/tools/nendaro-convert $out/table.xml $out/ours.xlsx"
    "$build/bench/tsv_to_xlsx $out/table.tsv $out/c.xlsx"
    "$build/bench/tsv_to_xlsx --formatted $out/table.tsv $out/c-fmt.xlsx")
if [ -n "${BASELINE:-}" ]; then
    labels+=(baseline)
    commands+=("$BASELINE $out/table.xml $out/baseline.xlsx")
    files+=("$out/baseline.xlsx")
fi

# shellcheck source=bench/turns.sh
source bench/turns.sh
run_in_turns "$runs" "$out"

printf '%s rows x 10 fields, best of %d\n' "$rows" "$runs"
printf '%-10s %9s %9s %12s %11s %10s %12s %10s\n' "" "wall s" "CPU s" "peak KiB" "wall ratio" \
    "CPU ratio" "file bytes" "size ratio"
plain=$(stat -c %s "$out/c.xlsx")
for i in "${!labels[@]}"; do
    label=${labels[$i]}
    awk -v l="$label" -v w="${wall[$label]}" -v c="${cpu[$label]}" -v r="${rss[$label]}" \
        -v cw="${wall[c-xlsx]}" -v cc="${cpu[c-xlsx]}" -v s="$(stat -c %s "${files[$i]}")" \
        -v cs="$plain" \
        'BEGIN { printf "%-10s %9.2f %9.2f %12d %11.2f %10.2f %12d %10.3f\n", l, w, c, r, w / cw, c / cc, s, s / cs }'
done
