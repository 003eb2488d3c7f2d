#!/usr/bin/env bash
# Compares the workbooks two builds of nendaro-convert write for a table of inputs: generated
# record files, the fuzz seeds and XML files of the system, each read by tags and as XML,
# with and without --numbers. An .xls must be the same bytes; an .xlsx the same zip members in
# the same order, each the same bytes but docProps/core.xml (libxlsxwriter stamps the time
# there). The exit status and the messages of the two must be the same too.
#   bench/compare_builds.sh OLD_CONVERT NEW_CONVERT [XLSX_MB]
# XLSX_MB (default 4) bounds the generated record files (of 1, 4 and 21 MB, some 3,000 records
# a MB, the largest past an .xls sheet's rows) that are also saved as .xlsx.
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_CONVERT NEW_CONVERT [XLSX_MB]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
xlsx_mb=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The generator of record files: the one built beside the new converter, else any build's.
gen=""
for candidate in "$(dirname "$new")/../bench/gen_records" "$root"/build*/bench/gen_records; do
    if [ -x "$candidate" ]; then
        gen=$candidate
        break
    fi
done

inputs=()
xlsx_inputs=()
mkdir -p "$work/in"
if [ -n "$gen" ]; then
    for mb in 1 4 21; do
        "$gen" "$mb" "$work/in/records$mb.xml" >/dev/null
        inputs+=("$work/in/records$mb.xml")
        [ "$mb" -le "$xlsx_mb" ] && xlsx_inputs+=("$work/in/records$mb.xml")
    done
    "$gen" --id-attribute 1 "$work/in/attributes1.xml" >/dev/null
    inputs+=("$work/in/attributes1.xml")
    xlsx_inputs+=("$work/in/attributes1.xml")
else
    echo "no gen_records found: generated record files left out" >&2
fi
for rows in 10 3000; do
    python3 "$here/gen_table.py" "$rows" "$work/in/table$rows.xml" >/dev/null
    inputs+=("$work/in/table$rows.xml")
    xlsx_inputs+=("$work/in/table$rows.xml")
done
for f in "$root"/tests/fuzz/seeds/* /usr/share/xml/iso-codes/*.xml \
    /usr/share/mime/packages/freedesktop.org.xml /usr/share/dbus-1/interfaces/* \
    /usr/share/polkit-1/actions/*; do
    [ -f "$f" ] || continue
    inputs+=("$f")
    xlsx_inputs+=("$f")
done

# Runs both converters on one input with the given options and suffix; compares.
compared=0
differ=0
compare() {
    local input=$1 suffix=$2
    shift 2
    local name
    name=$(basename "$input" .xml)
    local a="$work/old.$suffix" b="$work/new.$suffix"
    rm -rf "$a" "$b" "$work/ua" "$work/ub"
    "$old" "$@" "$input" "$a" >"$work/old.out" 2>"$work/old.err"
    local old_status=$?
    "$new" "$@" "$input" "$b" >"$work/new.out" 2>"$work/new.err"
    local new_status=$?
    # The messages name the output file: the same name stands for both.
    sed -i "s|$a|OUT|g" "$work/old.out" "$work/old.err"
    sed -i "s|$b|OUT|g" "$work/new.out" "$work/new.err"
    local what="$name $* .$suffix"
    compared=$((compared + 1))
    if [ "$old_status" != "$new_status" ] || ! cmp -s "$work/old.out" "$work/new.out" ||
        ! cmp -s "$work/old.err" "$work/new.err"; then
        echo "DIFFERENT status or messages: $what ($old_status, $new_status)"
        differ=$((differ + 1))
        return
    fi
    if [ ! -e "$a" ] && [ ! -e "$b" ]; then return; fi
    if [ "$suffix" = xls ]; then
        if ! cmp -s "$a" "$b"; then
            echo "DIFFERENT: $what"
            differ=$((differ + 1))
        fi
        return
    fi
    python3 - "$a" "$b" <<'PY' || { echo "DIFFERENT: $what"; differ=$((differ + 1)); }
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
names = [i.filename for i in a.infolist()]
if names != [i.filename for i in b.infolist()]:
    sys.exit("zip members differ: %s / %s" % (names, [i.filename for i in b.infolist()]))
for n in names:
    if n != "docProps/core.xml" and a.read(n) != b.read(n):
        sys.exit("member differs: " + n)
PY
}

for input in "${inputs[@]}"; do
    for numbers in "" --numbers; do
        for xml in "" --xml; do
            compare "$input" xls $numbers $xml
        done
    done
done
for input in "${xlsx_inputs[@]}"; do
    for numbers in "" --numbers; do
        for xml in "" --xml; do
            compare "$input" xlsx $numbers $xml
        done
    done
done
echo "$compared conversions compared, $differ different"
[ "$differ" -eq 0 ]
