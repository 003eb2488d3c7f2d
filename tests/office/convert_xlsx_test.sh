#!/usr/bin/env bash
# nendaro-convert picking the .xlsx format from OUTPUT's name, with no office program: the
# workbook checked against the same table saved as text.
#   convert_xlsx_test.sh NENDARO_CONVERT CHECK_XLSX
set -euo pipefail
convert=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/small.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<list>
	<item><id>0123</id><calc>=1+1</calc><name>Grüße</name></item>
	<item><id>007</id><calc>2e3</calc></item>
</list>
XML

status=0
"$convert" --text "$work/small.xml" "$work/small.txt"
NENDARO_OFFICE=/nonexistent/soffice "$convert" "$work/small.xml" "$work/small.xlsx" 2>"$work/err" ||
    { echo "FAIL: nendaro-convert failed"; cat "$work/err"; status=1; }
[ -s "$work/err" ] && { echo "FAIL: messages for an .xlsx save"; cat "$work/err"; status=1; }
# nendaro-convert fits every column, as the window does with Auto Width on.
/usr/bin/python3 "$check" "$work/small.xlsx" "$work/small.txt" --widths 20,20,20 \
    --font "MS Sans Serif" 9 || { echo "FAIL: workbook differs"; status=1; }

# A workbook writer that cannot be set up, here for want of a folder for its temporary files:
# the save warning with the reason (and nothing else), the table as text under the same name,
# and status 3, which says so.
got=0
TMPDIR=/nonexistent NENDARO_OFFICE=/nonexistent/soffice "$convert" "$work/small.xml" \
    "$work/notmp.xlsx" 2>"$work/err" || got=$?
[ "$got" -eq 3 ] || { echo "FAIL: status $got for text under a workbook's name"; status=1; }
grep -q "^Warning: Creating is not success" "$work/err" &&
    grep -q "temporary file in /nonexistent: No such file or directory" "$work/err" &&
    [ "$(wc -l <"$work/err")" -eq 2 ] ||
    { echo "FAIL: not the save warning with the reason"; cat "$work/err"; status=1; }
cmp -s "$work/notmp.xlsx" "$work/small.txt" || { echo "FAIL: no text file"; status=1; }
exit $status
