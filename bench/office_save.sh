#!/usr/bin/env bash
# Saving a sheet-sized table (65,535 records x 10 fields, plus the header row) as an Excel 97
# workbook through LibreOffice, side by side with LibreOffice converting the same table from
# tab-separated text by itself. Wall time and peak memory come from /usr/bin/time -v.
#
#   bench/office_save.sh [BUILD_DIR] [ROWS]
#
# Runs:
#   text      nendaro-convert --text: loading and writing the table, no office (the baseline
#             for memory: what the table itself costs)
#   workbook  nendaro-convert: the same table saved through the spreadsheet server
#   office    soffice --headless --convert-to xls of the table as tab-separated text, with a
#             fresh profile, as a user without our program would do it
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=${2:-65535}
convert=$build/tools/nendaro-convert
soffice=${NENDARO_OFFICE:-soffice}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten fields of 4 to 24 characters per record; some look like numbers or formulas.
/usr/bin/python3 - "$rows" "$work/table.xml" <<'PY'
import random, sys
rows, out = int(sys.argv[1]), sys.argv[2]
rnd = random.Random(5)
letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
fields = ["id", "title", "author", "publisher", "year", "isbn", "price", "pages",
          "category", "description"]
with open(out, "w", newline="") as f:
    f.write("<?xml version=\"1.0\"?>\r\n<books>\r\n")
    for r in range(rows):
        f.write("\t<book>\r\n")
        for k, name in enumerate(fields):
            if k == 0:
                value = "%06d" % r
            elif k == 6:
                value = "=%d+%d" % (r, k)
            else:
                value = "".join(rnd.choice(letters) for _ in range(rnd.randint(4, 24))).strip() or "x"
            f.write("\t\t<%s>%s</%s>\r\n" % (name, value, name))
        f.write("\t</book>\r\n")
    f.write("</books>\r\n")
PY

measure() {  # label, command...
    local label=$1
    shift
    /usr/bin/time -v "$@" 2>"$work/$label.time" >/dev/null || {
        cat "$work/$label.time" >&2
        exit 1
    }
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$label.time")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$label.time")
    printf '%-9s wall %8s  peak RSS %7d KiB\n' "$label" "$wall" "$rss"
    echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }' \
        >"$work/$label.seconds"
}

measure text "$convert" --text "$work/table.xml" "$work/table.tsv"
measure workbook "$convert" "$work/table.xml" "$work/ours.xls"
mkdir -p "$work/office"
measure office "$soffice" --headless --norestore \
    "-env:UserInstallation=file://$work/profile" \
    --infilter="Text - txt - csv (StarCalc):9,,76,1" --convert-to xls --outdir "$work/office" \
    "$work/table.tsv"

# Peak memory of our own process alone: the figures above include the office, a child whose
# usage /usr/bin/time adds in. VmHWM is read until the process ends.
"$convert" "$work/table.xml" "$work/ours2.xls" &
pid=$!
hwm=0
while kill -0 "$pid" 2>/dev/null; do
    v=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && hwm=$v
    sleep 0.02
done
wait "$pid"
printf '%-9s peak RSS of nendaro-convert itself %7d KiB\n' workbook "$hwm"

awk '{ ours = $1 } END { getline office <"'"$work/office.seconds"'"; printf "workbook / office wall time: %.2f\n", ours / office }' \
    "$work/workbook.seconds"

ls -l "$work/ours.xls" "$work/office/table.xls" | awk '{print $5, $NF}'
if pgrep -f "${TMPDIR:-/tmp}/nendaro-office-" >/dev/null; then
    echo "an office process outlived the save" >&2
    exit 1
fi
