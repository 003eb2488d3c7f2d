#!/usr/bin/env bash
# nendaro-convert saving Excel 97 workbooks with no office program: a small table, one in a
# file's own encoding and one that fills the sheet, each checked against the same table saved
# as text; many in one run; and the set-up message when the server cannot work.
#   convert_xls_test.sh NENDARO_CONVERT CHECK_XLS
set -euo pipefail
convert=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Values that must stay text, a short record, non-ASCII; fields named as the columns.
cat >"$work/small.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<list>
	<item><id>0123</id><calc>=1+1</calc><name>Grüße</name></item>
	<item><id>007</id><calc>2e3</calc></item>
</list>
XML
# A file in its own encoding: its texts reach the workbook decoded, the text file keeps its bytes.
printf '<?xml version="1.0" encoding="windows-1250"?>\n<feed>\n\t<entry><title>T\xf6r\xf6korsz\xe1g</title><id>\x8a1</id></entry>\n</feed>\n' \
    >"$work/cp1250.xml"
/usr/bin/python3 - "$work/big.xml" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("<rows>\n")
    for r in range(65535):
        f.write("<r>" + "".join("<c%d>%s%d</c%d>" % (k, "0" if k == 1 else "v", r * k, k) for k in range(10)) + "</r>\n")
    f.write("</rows>\n")
PY

status=0
for name in small big cp1250; do
    "$convert" --text "$work/$name.xml" "$work/$name.txt"
    echo "previous contents" >"$work/$name.xls"
    "$convert" "$work/$name.xml" "$work/$name.xls" 2>"$work/err" ||
        { echo "FAIL: $name: nendaro-convert failed"; cat "$work/err"; status=1; continue; }
    [ -s "$work/err" ] && { echo "FAIL: $name: messages"; cat "$work/err"; status=1; }
    # nendaro-convert fits every column, as the window does with Auto Width on.
    columns=$(head -n 1 "$work/$name.txt" | tr '\t' '\n' | wc -l)
    widths=$(printf '20%.0s,' $(seq "$columns"))
    widths=${widths%,}
    /usr/bin/python3 "$check" "$work/$name.xls" "$work/$name.txt" --widths "$widths" \
        --font "MS Sans Serif" 9 --encoding "$([ "$name" = cp1250 ] && echo cp1250 || echo utf-8)" ||
        { echo "FAIL: $name: workbook differs"; status=1; }
done

# Many workbooks in one run, each file a full workbook.
mkdir "$work/many"
for n in 1 2 3; do cp "$work/small.xml" "$work/many/small$n.xml"; done
"$convert" -o "$work/many-out" "$work"/many/small*.xml >"$work/summary" ||
    { echo "FAIL: batch: status $?"; status=1; }
[ "$(cat "$work/summary")" = "3 converted, 0 failed" ] || { echo "FAIL: batch: $(cat "$work/summary")"; status=1; }
for n in 1 2 3; do
    /usr/bin/python3 "$check" "$work/many-out/small$n.xls" "$work/small.txt" --widths 20,20,20 \
        --font "MS Sans Serif" 9 || { echo "FAIL: batch workbook $n differs"; status=1; }
done

# A writer that cannot be set up (no temporary folder for the workbook): the save warning with
# the reason, the table as text under the same name, and status 3, which says so.
got=0
TMPDIR=$work/missing "$convert" "$work/small.xml" "$work/text.xls" 2>"$work/err" || got=$?
[ "$got" -eq 3 ] || { echo "FAIL: status $got for text under a workbook's name"; status=1; }
grep -q "^Warning: Creating is not success" "$work/err" && grep -q "$work/missing" "$work/err" ||
    { echo "FAIL: not the save warning with the reason"; cat "$work/err"; status=1; }
cmp -s "$work/text.xls" "$work/small.txt" || { echo "FAIL: no text file"; status=1; }
exit $status
