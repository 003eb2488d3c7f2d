#!/usr/bin/env bash
# Saving a table (by default 65,535 records x 10 fields, plus the header row) as workbooks,
# side by side in one run with the other ways to make the same workbook, and a table of 4
# records x 10 fields the same ways. Wall time and peak memory come from /usr/bin/time -v.
#
#   bench/office_save.sh [BUILD_DIR] [ROWS]
#   BASELINE=old/nendaro-convert bench/office_save.sh build
#
# Runs, for the large table and (with a -4 suffix) the small one:
#   text         nendaro-convert --text: loading and writing the table (the baseline for
#                memory: what the table itself costs)
#   xls          nendaro-convert to .xls: Nendaro's own Excel 97 writer (up to 65,535 rows)
#   office-xls   soffice --headless --convert-to xls of the table as tab-separated text
#   xlsx         nendaro-convert to .xlsx
#   c-xlsx       bench/tsv_to_xlsx: the least a program can do with libxlsxwriter
#   c-xlsx-fmt   bench/tsv_to_xlsx --formatted: the same, with the formatting Nendaro writes
#   office-xlsx  soffice --headless --convert-to xlsx (skipped with OFFICE_XLSX=0)
# With BASELINE=another nendaro-convert, that build's text, xls and xlsx runs (base-...) follow
# each of ours, and the ratios of ours to them close the report.
# soffice runs with a profile that one conversion before the timing has set up, as a user's
# own LibreOffice would. No office is involved in any of Nendaro's runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-65535}
convert=$build/tools/nendaro-convert
c_xlsx=$build/bench/tsv_to_xlsx
soffice=${NENDARO_OFFICE:-soffice}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten fields of 4 to 24 characters per record; some look like numbers or formulas.
/usr/bin/python3 bench/gen_table.py "$rows" "$work/table.xml"
/usr/bin/python3 bench/gen_table.py 4 "$work/small.xml"

# Each run is repeated RUNS times (3 by default; OFFICE_RUNS for soffice, 1 by default at a
# million rows) and the fastest kept: on shared machines the fastest run is the one least
# disturbed by others. Peak memory is the largest of the runs.
runs=${RUNS:-3}
measure() {  # label, command...
    local label=$1 best="" peak=0 wall rss seconds i
    shift
    for ((i = 0; i < runs; ++i)); do
        /usr/bin/time -v "$@" 2>"$work/$label.time" >/dev/null || {
            cat "$work/$label.time" >&2
            exit 1
        }
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$label.time")
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$label.time")
        seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
        [ "$rss" -gt "$peak" ] && peak=$rss
    done
    printf '%-12s wall %8.2f s  peak RSS %7d KiB  (best of %d)\n' "$label" "$best" "$peak" "$runs"
    echo "$best" >"$work/$label.seconds"
    echo "$peak" >"$work/$label.rss"
}

office() {  # label, format, table: soffice converting the text table with the warm profile
    mkdir -p "$work/$1"
    local runs=${OFFICE_RUNS:-$([ "$rows" -gt 65535 ] && echo 1 || echo "$runs")}
    measure "$1" "$soffice" --headless --norestore "-env:UserInstallation=file://$work/profile" \
        --infilter="Text - txt - csv (StarCalc):9,,76,1" --convert-to "$2" --outdir "$work/$1" \
        "$work/${3:-table}.tsv"
}

ratio() {  # label, ours, theirs, [what: seconds or rss]
    awk -v label="$1" -v a="$(cat "$work/$2.${4:-seconds}")" -v b="$(cat "$work/$3.${4:-seconds}")" \
        'BEGIN { printf "%-28s %.2f\n", label, a / b }'
}

# The warm-up: LibreOffice sets up its profile on the first start.
printf 'a\tb\r\n' >"$work/warm.tsv"
"$soffice" --headless --norestore "-env:UserInstallation=file://$work/profile" \
    --convert-to xls --outdir "$work" "$work/warm.tsv" >/dev/null 2>&1

baseline=${BASELINE:-}
measure text "$convert" --text "$work/table.xml" "$work/table.tsv"
[ -z "$baseline" ] || measure base-text "$baseline" --text "$work/table.xml" "$work/base.tsv"
if [ "$rows" -lt 65536 ]; then
    measure xls "$convert" "$work/table.xml" "$work/ours.xls"
    [ -z "$baseline" ] || measure base-xls "$baseline" "$work/table.xml" "$work/base.xls"
    office office-xls xls
fi
measure xlsx "$convert" "$work/table.xml" "$work/ours.xlsx"
[ -z "$baseline" ] || measure base-xlsx "$baseline" "$work/table.xml" "$work/base.xlsx"
measure c-xlsx "$c_xlsx" "$work/table.tsv" "$work/c.xlsx"
measure c-xlsx-fmt "$c_xlsx" --formatted "$work/table.tsv" "$work/c-fmt.xlsx"
[ "${OFFICE_XLSX:-1}" = 0 ] || office office-xlsx xlsx

echo "4 x 10:"
measure text-4 "$convert" --text "$work/small.xml" "$work/small.tsv"
measure xls-4 "$convert" "$work/small.xml" "$work/small.xls"
office office-xls-4 xls small
measure xlsx-4 "$convert" "$work/small.xml" "$work/small.xlsx"

echo
if [ "$rows" -lt 65536 ]; then
    ratio "xls / xlsx" xls xlsx
    ratio "xls / office-xls" xls office-xls
    ratio "xls / text peak RSS" xls text rss
fi
ratio "xlsx / c-xlsx" xlsx c-xlsx
ratio "xlsx / c-xlsx-fmt" xlsx c-xlsx-fmt
[ "${OFFICE_XLSX:-1}" = 0 ] || ratio "office-xlsx / xlsx" office-xlsx xlsx
ratio "xlsx / text peak RSS" xlsx text rss
ratio "xls-4 / office-xls-4" xls-4 office-xls-4
if [ -n "$baseline" ]; then
    ratio "text / base-text" text base-text
    [ "$rows" -ge 65536 ] || ratio "xls / base-xls" xls base-xls
    ratio "xlsx / base-xlsx" xlsx base-xlsx
fi
ls -l "$work"/ours.* "$work"/small.xls* "$work"/c*.xlsx "$work"/office-*/*.xls* 2>/dev/null |
    awk '{print $5, $NF}'
