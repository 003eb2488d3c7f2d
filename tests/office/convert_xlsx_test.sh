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

# A server that cannot work here (no temporary folder for the workbook): the set-up message,
# and the table as text.
TMPDIR=$work/missing "$convert" "$work/small.xml" "$work/text.xlsx" 2>"$work/err"
grep -q "^Message: Maybe you don't setup Microsoft Excel software rightly" "$work/err" ||
    { echo "FAIL: no set-up message"; cat "$work/err"; status=1; }
cmp -s "$work/text.xlsx" "$work/small.txt" || { echo "FAIL: no text file"; status=1; }
exit $status
