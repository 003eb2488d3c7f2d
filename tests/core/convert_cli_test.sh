#!/usr/bin/env bash
# nendaro-convert: exit statuses, messages on standard error, and the file it writes.
#   convert_cli_test.sh NENDARO_CONVERT VERSION
set -u
convert=$1
version=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect STATUS STDERR-SUBSTRING ARGS...   (an empty substring: standard error must be empty)
expect() {
    local status=$1 message=$2
    shift 2
    local err
    err=$("$convert" "$@" 2>&1 >/dev/null)
    local got=$?
    # An empty message means nothing at all on standard error.
    if [ "$got" -ne "$status" ] || { [ -z "$message" ] && [ -n "$err" ]; } || [[ "$err" != *"$message"* ]]; then
        echo "FAIL: nendaro-convert $*: status $got (want $status), stderr: $err (want: $message)"
        failures=$((failures + 1))
    fi
}

printf '<r>\r\n\t<e><a>1</a><b>x</b></e>\r\n\t<e><a>2</a></e>\r\n</r>\r\n' >"$dir/in.xml"
printf 'no tags here\n' >"$dir/empty.xml"

expect 0 "" --text "$dir/in.xml" "$dir/out.xls"
if [ "$(cat "$dir/out.xls")" != "$(printf 'a\tb\r\n1\tx\r\n2\t\r')" ]; then
    echo "FAIL: unexpected output: $(od -c "$dir/out.xls")"
    failures=$((failures + 1))
fi
# A text name saves text without --text.
for suffix in txt TSV tab; do
    expect 0 "" "$dir/in.xml" "$dir/out.$suffix"
    cmp -s "$dir/out.xls" "$dir/out.$suffix" || { echo "FAIL: out.$suffix is not the text"; failures=$((failures + 1)); }
done
# A .csv name, in any case, saves CSV: commas, CR LF, UTF-8 behind a byte-order mark; alone
# or with -o --format csv.
printf '\xef\xbb\xbfa,b\r\n1,x\r\n2,\r\n' >"$dir/want.csv"
for name in out.csv OUT.CSV; do
    expect 0 "" "$dir/in.xml" "$dir/$name"
    cmp -s "$dir/want.csv" "$dir/$name" || { echo "FAIL: $name is not the CSV: $(od -c "$dir/$name")"; failures=$((failures + 1)); }
done
summary=$("$convert" --format csv -o "$dir/csvrun" "$dir/in.xml" 2>"$dir/err")
status=$?
if [ "$status" -ne 0 ] || [ "$summary" != "1 converted, 0 failed" ] || [ -s "$dir/err" ] ||
    ! cmp -s "$dir/want.csv" "$dir/csvrun/in.csv"; then
    echo "FAIL: --format csv: status $status, '$summary', stderr: $(cat "$dir/err"), files: $(ls -A "$dir/csvrun")"
    failures=$((failures + 1))
fi
# A name of a format nendaro-convert does not write is refused before anything is read, with
# the formats it writes, --text or not; no suffix, or one it does not know, gets an .xls.
for name in out.ods out.pdf out.JSON out.html out.htm out.docx out.xlsm out.numbers out.xml; do
    expect 2 "cannot write $dir/$name: .${name#out.} is not a format nendaro-convert writes; it writes .xls and .xlsx workbooks, .csv, and tab-separated .txt, .tsv or .tab" \
        "$dir/in.xml" "$dir/$name"
    expect 2 "is not a format nendaro-convert writes" --text "$dir/missing.xml" "$dir/$name"
    [ -e "$dir/$name" ] && { echo "FAIL: $name was written"; failures=$((failures + 1)); }
done
for name in plain out.data; do
    expect 0 "" "$dir/in.xml" "$dir/$name"
    [ "$(head -c 4 "$dir/$name" | od -An -tx1 | tr -d ' ')" = d0cf11e0 ] ||
        { echo "FAIL: $name is not an .xls workbook"; failures=$((failures + 1)); }
done
# What a reading's rules lose is told, the table still written as they make it (status 0).
printf '<p><e><a>1</a><m/><b>2</b></e><e><a>3</a><a>4</a></e></p>' >"$dir/lossy.xml"
expect 0 "Warning: The table of the file lossy.xml may not hold every value: 2 values were replaced by a later value in the same row and 1 record may have merged with the next, at 1 empty-element tag or tag left open that the reading does not close. --records reads a row per record, with every value." \
    --text "$dir/lossy.xml" "$dir/lossy.txt"
expect 0 "Warning: The table of the file lossy.xml may not hold every value: 1 value was replaced" \
    --xml --text "$dir/lossy.xml" "$dir/lossy.txt"
expect 0 "" --records --text "$dir/lossy.xml" "$dir/lossy.txt"
# Several records, a sheet each: the suites, then their cases linked to their suite's row, read
# back by every reader of each format; text cannot hold them.
mkdir -p "$dir/sheets"
printf '<testsuites><testsuite name="A"><testcase name="a1"/><testcase name="a2"/></testsuite><testsuite name="B"><testcase name="b1"/></testsuite></testsuites>' >"$dir/sheets/junit.xml"
printf 'name\r\nA\r\nB\r\n' >"$dir/sheets/suites.tsv"
printf 'testsuite row\tname\r\n2\ta1\r\n2\ta2\r\n3\tb1\r\n' >"$dir/sheets/cases.tsv"
read_sheets=$(dirname "$0")/../office/read_sheets.py
for suffix in xlsx xls; do
    expect 0 "" --record testsuite --record testcase "$dir/sheets/junit.xml" "$dir/sheets/junit.$suffix"
    /usr/bin/python3 "$read_sheets" "$dir/sheets/junit.$suffix" "testsuite=$dir/sheets/suites.tsv" "testcase=$dir/sheets/cases.tsv" ||
        { echo "FAIL: the sheets of junit.$suffix as the readers see them"; failures=$((failures + 1)); }
done
expect 0 "" --all-records "$dir/sheets/junit.xml" "$dir/sheets/all.xlsx"
expect 2 "a text or CSV file holds one table" --record testsuite --record testcase "$dir/sheets/junit.xml" "$dir/sheets/junit.csv"
expect 2 "a text or CSV file holds one table" --text --all-records "$dir/sheets/junit.xml" "$dir/sheets/junit.xlsx"
expect 2 "several records, a sheet each, go with one INPUT and one OUTPUT" --all-records -o "$dir/sheets" "$dir/sheets/junit.xml"
expect 1 "Error: no element gone in" --record testsuite --record gone "$dir/sheets/junit.xml" "$dir/sheets/gone.xlsx"

# --combine: the rows of every input in one table, columns united by name, each row's file
# first; an input that cannot be read is named and left out (status 1), the others combined.
mkdir -p "$dir/combine/jan"
printf '<r><e><id>1</id><name>a</name></e><e><id>2</id></e></r>' >"$dir/combine/a.xml"
printf '<r><e><name>b</name><price>3</price></e></r>' >"$dir/combine/b.xml"
printf '<r><e><price>4</price><id>5</id></e></r>' >"$dir/combine/jan/c.xml"
printf 'file\tid\tname\tprice\r\na.xml\t1\ta\r\na.xml\t2\r\nb.xml\t\tb\t3\r\nc.xml\t5\t\t4\r\n' >"$dir/combine/want.txt"
expect 0 "" --combine "$dir/combine/all.txt" "$dir/combine/a.xml" "$dir/combine/b.xml" "$dir/combine/jan/c.xml"
cmp -s "$dir/combine/all.txt" "$dir/combine/want.txt" ||
    { echo "FAIL: --combine wrote $(od -c "$dir/combine/all.txt")"; failures=$((failures + 1)); }
expect 1 "Warning: Unable to open the file: gone.xml (No such file or directory)" \
    --combine "$dir/combine/some.txt" "$dir/combine/a.xml" "$dir/combine/gone.xml" "$dir/combine/b.xml"
[ "$(wc -l <"$dir/combine/some.txt")" -eq 4 ] ||
    { echo "FAIL: --combine with a file missing wrote $(cat "$dir/combine/some.txt")"; failures=$((failures + 1)); }
expect 1 "Warning: Unable to open the file: gone.xml" --combine "$dir/combine/none.txt" "$dir/combine/gone.xml"
[ -e "$dir/combine/none.txt" ] && { echo "FAIL: --combine of nothing wrote a file"; failures=$((failures + 1)); }
expect 2 "--combine needs at least one INPUT" --combine "$dir/combine/x.txt"
expect 2 "cannot write $dir/combine/x.pdf: .pdf is not a format" --combine "$dir/combine/x.pdf" "$dir/combine/a.xml"
expect 2 "-o and --format do not go with it" --combine "$dir/combine/x.txt" -o "$dir/combine" "$dir/combine/a.xml"
cp "$dir/combine/a.xml" "$dir/combine/a.txt"
expect 1 "its output would replace it" --combine "$dir/combine/a.txt" "$dir/combine/b.xml" "$dir/combine/a.txt"
expect 1 "Warning: Unable to open the file: missing.xml (No such file or directory)" --text "$dir/missing.xml" "$dir/o.xls"
# A file without values, in either reading: texts all empty, or all comments.
printf '<r>\n\t<!-- a note -->\n\t<a></a>\n</r>\n' >"$dir/novalues.xml"
expect 1 "Error: no values were found in $dir/empty.xml" --text "$dir/empty.xml" "$dir/o.xls"
expect 1 "Error: no values were found in $dir/novalues.xml" --xml --text "$dir/novalues.xml" "$dir/o.xls"
# A file that is not text (a NUL byte at its start, no UTF-16 or UTF-32 mark or declaration) is
# refused before it is read, alone and in a run; UTF-16 text is read.
printf 'PK\003\004\024\x00\x00\x00<r><e><a>1</a></e></r>' >"$dir/zip.xml"
want_nul="Warning: zip.xml is not a text file: its byte 5 is NUL, and no byte-order mark or declaration says UTF-16 or UTF-32"
expect 1 "$want_nul" "$dir/zip.xml" "$dir/zip.xls"
expect 1 "$want_nul" --text "$dir/zip.xml" "$dir/zip.txt"
expect 1 "$want_nul" --xml "$dir/zip.xml" "$dir/zip.csv"
[ -e "$dir/zip.xls" ] || [ -e "$dir/zip.txt" ] || [ -e "$dir/zip.csv" ] &&
    { echo "FAIL: a file that is not text was converted"; failures=$((failures + 1)); }
summary=$("$convert" --format txt -o "$dir/zipout" "$dir/zip.xml" "$dir/in.xml" 2>"$dir/err")
status=$?
if [ "$status" -ne 1 ] || [ "$summary" != "1 converted, 1 failed" ] ||
    [ "$(cat "$dir/err")" != "$dir/zip.xml: $want_nul" ] || [ -e "$dir/zipout/zip.txt" ]; then
    echo "FAIL: a run with a file that is not text: status $status, '$summary', stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi
printf '\xff\xfe<\x00r\x00>\x00<\x00a\x00>\x001\x00<\x00/\x00a\x00>\x00<\x00/\x00r\x00>\x00' >"$dir/utf16.xml"
expect 0 "" --text "$dir/utf16.xml" "$dir/utf16.txt"
[ "$(cat "$dir/utf16.txt")" = "$(printf 'a\r\n1\r')" ] ||
    { echo "FAIL: UTF-16 text: $(od -c "$dir/utf16.txt")"; failures=$((failures + 1)); }
expect 1 "Warning: Unable to save the file: $dir/no/o.xls (No such file or directory)" \
    --text "$dir/in.xml" "$dir/no/o.xls"
# Read as XML: attributes are fields; malformed XML is an error and writes nothing.
printf '<t>\n  <r id="1" name="A &amp; B"/>\n  <r id="2"><name>C</name></r>\n</t>\n' >"$dir/attr.xml"
expect 0 "" --xml --text "$dir/attr.xml" "$dir/attr.xls"
if [ "$(cat "$dir/attr.xls")" != "$(printf 'id\tname\r\n1\tA & B\r\n2\tC\r')" ]; then
    echo "FAIL: unexpected --xml output: $(od -c "$dir/attr.xls")"
    failures=$((failures + 1))
fi
printf '<t>\n  <r><a>1</a></r>\n  <r><a>2</b></r>\n</t>\n' >"$dir/bad.xml"
expect 1 "Warning: Unable to read the file as XML: bad.xml, line 3, column 14: " \
    --xml --text "$dir/bad.xml" "$dir/bad.xls"
if [ -e "$dir/bad.xls" ]; then
    echo "FAIL: --xml wrote output for malformed input"
    failures=$((failures + 1))
fi
expect 2 "usage: nendaro-convert" "$dir/in.xml"
expect 2 "usage: nendaro-convert" a b c
expect 2 "unknown option --bogus" --bogus a b
expect 0 "" --help
if ! "$convert" --help | grep -q -- "--text" || ! "$convert" --help | grep -q -- "--xml"; then
    echo "FAIL: --help does not describe --text and --xml"
    failures=$((failures + 1))
fi

expect 0 "" --version
[ "$("$convert" --version)" = "nendaro-convert $version" ] ||
    { echo "FAIL: --version: $("$convert" --version)"; failures=$((failures + 1)); }
for option in -o --format --xml --numbers --version; do
    "$convert" --help | grep -q -- "$option" ||
        { echo "FAIL: --help does not describe $option"; failures=$((failures + 1)); }
done

# Many files into one folder.
expect 2 "no INPUT" -o "$dir/out"
expect 2 "-o needs a value" "$dir/in.xml" -o
expect 2 "unknown format ods (xls, xlsx, csv or txt)" --format ods -o "$dir/out" "$dir/in.xml"
expect 2 "--format goes with -o" --format txt "$dir/in.xml" "$dir/o.txt"
mkdir "$dir/sub"
cp "$dir/in.xml" "$dir/sub/in.xml"
cp "$dir/in.xml" "$dir/second.xml"
summary=$("$convert" --format txt -o "$dir/out/new" "$dir/in.xml" "$dir/missing.xml" \
    "$dir/empty.xml" "$dir/sub/in.xml" "$dir/second.xml" 2>"$dir/err")
status=$?
# Text is written by two threads at once: the lines come in either order.
want_err="$dir/empty.xml: Error: no values were found in $dir/empty.xml
$dir/missing.xml: Warning: Unable to open the file: missing.xml (No such file or directory)
$dir/sub/in.xml: Warning: its output $dir/out/new/in.txt is already that of $dir/in.xml"
if [ "$status" -ne 1 ] || [ "$summary" != "2 converted, 3 failed" ] ||
    [ "$(sort "$dir/err")" != "$want_err" ]; then
    echo "FAIL: batch: status $status, summary '$summary', stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi
if ! cmp -s "$dir/out.xls" "$dir/out/new/in.txt" || ! cmp -s "$dir/out.xls" "$dir/out/new/second.txt" ||
    [ "$(ls "$dir/out/new")" != "$(printf 'in.txt\nsecond.txt')" ]; then
    echo "FAIL: batch outputs: $(ls "$dir/out/new")"
    failures=$((failures + 1))
fi
# --text keeps the suffix of the format; all converted is status 0.
summary=$("$convert" --text -o "$dir/out" "$dir/in.xml" 2>"$dir/err")
if [ $? -ne 0 ] || [ "$summary" != "1 converted, 0 failed" ] || [ -s "$dir/err" ] ||
    ! cmp -s "$dir/out.xls" "$dir/out/in.xls"; then
    echo "FAIL: batch --text: $summary $(cat "$dir/err")"
    failures=$((failures + 1))
fi
touch "$dir/file"
expect 1 "cannot use the folder $dir/file" --text -o "$dir/file" "$dir/in.xml"

# An output that is an input, by whatever name, is refused before anything is read: the input
# itself (status 1, as a run refuses it), or another input of the run.
mkdir "$dir/self"
cp "$dir/in.xml" "$dir/self/d.xml"
cp "$dir/in.xml" "$dir/self/b.xml"
ln -s d.xml "$dir/self/dlink.xls"
for output in "$dir/self/d.xml" "$dir/self/./d.xml" "$dir/self/dlink.xls"; do
    expect 1 "$dir/self/d.xml: Warning: its output would replace it" "$dir/self/d.xml" "$output"
done
mkdir "$dir/self/out"
ln -s ../b.xml "$dir/self/out/d.xls"
summary=$("$convert" -o "$dir/self/out" "$dir/self/d.xml" "$dir/self/b.xml" 2>"$dir/err")
status=$?
if [ "$status" -ne 1 ] || [ "$summary" != "1 converted, 1 failed" ] ||
    [ "$(cat "$dir/err")" != "$dir/self/d.xml: Warning: its output $dir/self/out/d.xls would replace $dir/self/b.xml" ]; then
    echo "FAIL: batch output over another input: status $status, '$summary', stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi
if ! cmp -s "$dir/in.xml" "$dir/self/d.xml" || ! cmp -s "$dir/in.xml" "$dir/self/b.xml"; then
    echo "FAIL: an input was replaced by an output"
    failures=$((failures + 1))
fi

# A name that is nothing but the suffix is a workbook's as "d/.xlsx" is.
mkdir "$dir/hidden"
cd "$dir/hidden" || exit 1
expect 0 "" "$dir/in.xml" .xlsx
expect 0 "" "$dir/in.xml" .xls
cd - >/dev/null || exit 1
[ "$(head -c 2 "$dir/hidden/.xlsx")" = PK ] || { echo "FAIL: .xlsx is not a workbook"; failures=$((failures + 1)); }
[ "$(head -c 4 "$dir/hidden/.xls" | od -An -tx1 | tr -d ' ')" = d0cf11e0 ] ||
    { echo "FAIL: .xls is not a workbook"; failures=$((failures + 1)); }

# Shared sticky folders, as root with a user made for the check. A link there that belongs to
# another user is followed only where the kernel follows it (fs.protected_symlinks); another
# user's file that the user may write is saved in place, as it cannot be renamed over.
if [ "$(id -u)" -ne 0 ] || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
    echo "skipped: the shared folder checks (they need root, useradd and setpriv)"
else
    user=nendaro-cli$$
    useradd -M -N -s /usr/sbin/nologin "$user"
    chmod 755 "$dir"
    mkdir -m 1777 "$dir/shared"
    cp "$dir/in.xml" "$dir/shared/in.xml"
    chmod 644 "$dir/shared/in.xml"
    for name in out.txt out.xls; do
        printf 'previous' >"$dir/shared/$name"
        chown 65534:65534 "$dir/shared/$name"
        chmod 666 "$dir/shared/$name"
        err=$(setpriv --reuid "$user" --regid "$(id -g "$user")" --clear-groups \
            "$convert" "$dir/shared/in.xml" "$dir/shared/$name" 2>&1 >/dev/null)
        status=$?
        if [ "$status" -ne 0 ] || [ -n "$err" ] || [ "$(head -c 8 "$dir/shared/$name")" = previous ] ||
            [ "$(stat -c %U "$dir/shared/$name")" != nobody ]; then
            echo "FAIL: another user's $name in a sticky folder: status $status, stderr: $err"
            failures=$((failures + 1))
        fi
    done
    if [ "$(cat /proc/sys/fs/protected_symlinks 2>/dev/null)" != 1 ]; then
        echo "skipped: links in shared folders (fs.protected_symlinks is off: the kernel follows them)"
    else
        printf 'precious' >"$dir/important"
        for name in link.xls link.xlsx link.txt; do
            ln -s "$dir/important" "$dir/shared/$name"
            chown -h "$user" "$dir/shared/$name"
            expect 1 "Warning: Unable to save the file: $dir/shared/$name (Permission denied)" \
                "$dir/in.xml" "$dir/shared/$name"
        done
        [ "$(cat "$dir/important")" = precious ] ||
            { echo "FAIL: a link in a shared folder redirected the save"; failures=$((failures + 1)); }
    fi
    rm -rf "$dir/shared"
    userdel "$user"
fi

# A file open in LibreOffice (its lock file names a live holder) is not replaced.
printf 'previous' >"$dir/locked.xls"
printf ',ann,desk,15.12.2026 09:00,file:///home/ann/.config/libreoffice/4;' >"$dir/.~lock.locked.xls#"
expect 1 "Warning: Unable to save the file: $dir/locked.xls (it is open in LibreOffice, locked by ann on desk)" \
    --text "$dir/in.xml" "$dir/locked.xls"
[ "$(cat "$dir/locked.xls")" = previous ] || { echo "FAIL: a locked file was replaced"; failures=$((failures + 1)); }

# Ctrl+C cancels the work: status 1, the previous output kept, no temporary. The input is a
# pipe, so that the signal surely comes while the load waits for more of it.
mkdir "$dir/interrupted"
mkfifo "$dir/interrupted/slow.xml"
printf 'previous' >"$dir/interrupted/out.xls"
env --default-signal=INT "$convert" "$dir/interrupted/slow.xml" "$dir/interrupted/out.xls" \
    >/dev/null 2>"$dir/interrupted.err" &
pid=$!
exec 7>"$dir/interrupted/slow.xml"  # returns once the program has opened its input
printf '<r><e><a>1</a><b>x</b></e>\n' >&7
kill -INT "$pid"
# The cancel ends the wait for more at once: the program may have closed the pipe already.
(trap '' PIPE; printf '<e><a>2</a><b>y</b></e></r>\n' >&7) 2>/dev/null
exec 7>&-
wait "$pid"
got=$?
if [ "$got" -ne 1 ] || [ "$(cat "$dir/interrupted/out.xls")" != previous ] ||
    [ "$(ls -A "$dir/interrupted")" != "$(printf 'out.xls\nslow.xml')" ] ||
    ! grep -q "Error: interrupted while loading $dir/interrupted/slow.xml" "$dir/interrupted.err"; then
    echo "FAIL: Ctrl+C: status $got, stderr: $(cat "$dir/interrupted.err"), files: $(ls -A "$dir/interrupted")"
    failures=$((failures + 1))
fi

# A pipe as the input: read as it comes once a program writes it; while none does, Ctrl+C
# ends the wait, and a run refuses it on its line and goes on with the other files.
mkdir "$dir/streams"
expect 0 "" --text <(cat "$dir/in.xml") "$dir/streams/written.txt"
expect 0 "" --xml --text <(cat "$dir/in.xml") "$dir/streams/written-xml.txt"
cmp -s "$dir/out.xls" "$dir/streams/written.txt" && cmp -s "$dir/out.xls" "$dir/streams/written-xml.txt" ||
    { echo "FAIL: a pipe with a writer is not read as the file"; failures=$((failures + 1)); }
mkfifo "$dir/streams/unwritten.xml"
env --default-signal=INT "$convert" "$dir/streams/unwritten.xml" "$dir/streams/out.xls" \
    >/dev/null 2>"$dir/streams/err" &
pid=$!
for _ in $(seq 200); do  # until it has the pipe open (after Ctrl+C is made to cancel)
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q unwritten.xml && break
    sleep 0.05
done
kill -INT "$pid"
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "FAIL: Ctrl+C did not end the wait for a pipe that nothing writes"
    failures=$((failures + 1))
fi
wait "$pid"
got=$?
if [ "$got" -ne 1 ] || [ -e "$dir/streams/out.xls" ] ||
    ! grep -q "Error: interrupted while loading $dir/streams/unwritten.xml" "$dir/streams/err"; then
    echo "FAIL: Ctrl+C while waiting for a pipe: status $got, stderr: $(cat "$dir/streams/err")"
    failures=$((failures + 1))
fi
summary=$(timeout 60 "$convert" -o "$dir/streams/out" "$dir/in.xml" "$dir/streams/unwritten.xml" \
    "$dir/attr.xml" 2>"$dir/streams/err")
got=$?
if [ "$got" -ne 1 ] || [ "$summary" != "2 converted, 1 failed" ] ||
    [ "$(cat "$dir/streams/err")" != "$dir/streams/unwritten.xml: Warning: Unable to open the file: unwritten.xml (not a regular file, and nothing is waiting to be read from it)" ] ||
    [ "$(ls "$dir/streams/out")" != "$(printf 'attr.xls\nin.xls')" ]; then
    echo "FAIL: a run with a pipe that nothing writes: status $got, '$summary', stderr: $(cat "$dir/streams/err")"
    failures=$((failures + 1))
fi

# Wide files: UTF-32 reads as XML as by default, with or without a mark; a lone UTF-16
# surrogate becomes U+FFFD with a warning, as invalid UTF-8 gets one.
printf '<?xml version="1.0" encoding="UTF-32"?>\n<r><e><a>1</a><b>x</b></e><e><a>2</a></e></r>\n' |
    iconv -f UTF-8 -t UTF-32LE >"$dir/streams/u32.xml"
{ printf '\377\376\0\0'; cat "$dir/streams/u32.xml"; } >"$dir/streams/u32mark.xml"
for input in u32 u32mark; do
    for reading in "" --xml; do
        expect 0 "" $reading --text "$dir/streams/$input.xml" "$dir/streams/$input.txt"
        cmp -s "$dir/out.xls" "$dir/streams/$input.txt" ||
            { echo "FAIL: $input.xml ${reading:-(default reading)}: $(od -c "$dir/streams/$input.txt")"; failures=$((failures + 1)); }
    done
done
printf '\377\376<\0r\0>\0<\0a\0>\0\000\330x\0<\0/\0a\0>\0<\0/\0r\0>\0' >"$dir/streams/surrogate.xml"
for output in surrogate.txt surrogate.xls; do
    expect 0 "Warning: 1 unit of the file surrogate.xml is not valid UTF-16LE (the first: \"$(printf '\357\277\275')\"); it is read as U+FFFD." \
        "$dir/streams/surrogate.xml" "$dir/streams/$output"
done

# Names of files reach the terminal escaped as bytes from files are: no control character
# raw, and one line per failed file however the name is made.
name=$(printf 'no\nsuch\033[2J.xml')
summary=$("$convert" -o "$dir/names" "$dir/$name" "$dir/empty.xml" 2>"$dir/names.err")
if [ "$(wc -l <"$dir/names.err")" -ne 2 ] || grep -q "$(printf '\033')" "$dir/names.err" ||
    ! grep -qF "$dir/no\x0asuch\x1b[2J.xml: Warning: Unable to open the file: no\x0asuch\x1b[2J.xml (No such file or directory)" "$dir/names.err"; then
    echo "FAIL: names with control characters: $(od -c "$dir/names.err")"
    failures=$((failures + 1))
fi
# So do the reasons a workbook's target gives: a folder where the workbook would go.
for suffix in xls xlsx; do
    mkdir -p "$dir/$(printf 'fold\ner.%s' "$suffix")"
    err=$("$convert" "$dir/in.xml" "$dir/$(printf 'fold\ner.%s' "$suffix")" 2>&1 >/dev/null)
    if grep -q "^er\.$suffix" <<<"$err" || [[ "$err" != *"fold\x0aer.$suffix is a folder"* ]]; then
        echo "FAIL: a folder with a line feed in its name as the .$suffix target: $err"
        failures=$((failures + 1))
    fi
done
cp "$dir/empty.xml" "$dir/$(printf 'em\apty.xml')"
expect 1 'Error: no values were found in '"$dir"'/em\x07pty.xml' --text "$dir/$(printf 'em\apty.xml')" "$dir/o.xls"

# A workbook that cannot be had (a cell holds 32767 characters) is saved as text under the
# workbook's name: status 3, which --help explains. In a run, it is one line, and status 3
# when no file failed.
awk 'BEGIN { printf "<r><e><c0>"; for (c = 0; c < 32768; c++) printf "x"; print "</c0></e></r>" }' >"$dir/long.xml"
expect 3 "Message: A value is too long for a cell of a workbook" "$dir/long.xml" "$dir/long.xls"
head -c 3 "$dir/long.xls" | grep -q '^c0' || { echo "FAIL: long.xls does not hold the text"; failures=$((failures + 1)); }
"$convert" --help | grep -q -- "3 when" || { echo "FAIL: --help does not explain status 3"; failures=$((failures + 1)); }
summary=$("$convert" -o "$dir/wide" "$dir/long.xml" "$dir/in.xml" 2>"$dir/err")
status=$?
if [ "$status" -ne 3 ] || [ "$summary" != "2 converted, 0 failed" ] || [ "$(wc -l <"$dir/err")" -ne 1 ]; then
    echo "FAIL: batch with a workbook saved as text: status $status, '$summary', stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi
# A table with more columns than the workbook's sheet holds stops loading at the first column
# beyond them (a file whose every record brings a new name would otherwise take memory and
# text growing with the square of its size): status 1 and nothing written, alone or in a run.
# Text reads on.
for limit in 256:xls 16384:xlsx; do
    awk -v n=$((${limit%%:*} + 1)) 'BEGIN { print "<r>"; for (c = 0; c < n; c++) printf "<e><n%d>1</n%d></e>\n", c, c; print "</r>" }' >"$dir/wide.xml"
    expect 1 "at most ${limit%%:*} columns. Nendaro stopped loading the file at the first column beyond them and saves nothing." \
        "$dir/wide.xml" "$dir/wide.${limit#*:}"
    [ -e "$dir/wide.${limit#*:}" ] && { echo "FAIL: wide.${limit#*:} was written"; failures=$((failures + 1)); }
done
summary=$("$convert" -o "$dir/wider" "$dir/wide.xml" "$dir/in.xml" 2>"$dir/err")
status=$?
if [ "$status" -ne 1 ] || [ "$summary" != "1 converted, 1 failed" ] || [ "$(wc -l <"$dir/err")" -ne 1 ] ||
    ! grep -q "^$dir/wide.xml: Message: The table has too many columns for an Excel 97 sheet" "$dir/err" ||
    [ -e "$dir/wider/wide.xls" ]; then
    echo "FAIL: batch with a table too wide: status $status, '$summary', stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi
expect 0 "" "$dir/wide.xml" "$dir/wide.txt"
# A pipe at the output's name that no program reads fails at once instead of blocking; a
# failed file of a run is one line, the workbook's reason and the text's together.
mkfifo "$dir/pipe.xls" "$dir/wide/in.xlsx"
err=$(timeout 60 "$convert" "$dir/in.xml" "$dir/pipe.xls" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 1 ] ||
    [[ "$err" != *"Warning: Unable to save the file: $dir/pipe.xls (it is a pipe that no program reads)"* ]]; then
    echo "FAIL: output to a pipe without a reader: status $status, stderr: $err"
    failures=$((failures + 1))
fi
timeout 60 "$convert" --format xlsx -o "$dir/wide" "$dir/in.xml" >/dev/null 2>"$dir/err"
status=$?
if [ "$status" -ne 1 ] || [ "$(wc -l <"$dir/err")" -ne 1 ] ||
    ! grep -q "^$dir/in.xml: Warning: Creating is not success.* Warning: Unable to save the file" "$dir/err"; then
    echo "FAIL: batch into a pipe: status $status, stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
fi

# Records: the record named or guessed, in every output form and in a run; what it leaves out
# is told; a file without the record, and options that cannot go together, are refused.
printf '<inv><no>7</no><party><n>A</n></party><party><n>B</n></party>\n<line><q>1.5</q></line><line><q>2</q><q>3</q></line></inv>\n' >"$dir/inv.xml"
expect 0 "Note: 2 values of the file inv.xml belong to other kinds of records than line" \
    --record line --text "$dir/inv.xml" "$dir/inv.txt"
if [ "$(cat "$dir/inv.txt")" != "$(printf 'q\tno\r\n1.5\t7\r\n2; 3\t7\r')" ]; then
    echo "FAIL: unexpected --record output: $(od -c "$dir/inv.txt")"
    failures=$((failures + 1))
fi
expect 0 "Note: 2 values" --record /inv/line --join " + " --text "$dir/inv.xml" "$dir/join.txt"
grep -q '2 + 3' "$dir/join.txt" || { echo "FAIL: --join not used"; failures=$((failures + 1)); }
for out in inv.xls inv.xlsx; do
    expect 0 "Note: 2 values" --record line --numbers "$dir/inv.xml" "$dir/$out"
done
mkdir -p "$dir/records-in"
cp "$dir/inv.xml" "$dir/records-in/a.xml"
cp "$dir/inv.xml" "$dir/records-in/b.xml"
expect 0 "b.xml: Note: 2 values" --record line --format xlsx -o "$dir/records-out" \
    "$dir/records-in/a.xml" "$dir/records-in/b.xml"
[ -s "$dir/records-out/a.xlsx" ] && [ -s "$dir/records-out/b.xlsx" ] ||
    { echo "FAIL: a run with --record wrote no workbooks"; failures=$((failures + 1)); }
expect 1 "Error: no element nope in $dir/inv.xml" --record nope --text "$dir/inv.xml" "$dir/o.txt"
[ -e "$dir/o.txt" ] && { echo "FAIL: a missing record wrote output"; failures=$((failures + 1)); }
expect 2 "--xml and --record are two readings" --xml --record line "$dir/inv.xml" "$dir/o.txt"
expect 2 "--record needs an element's name" --record "a//b" "$dir/inv.xml" "$dir/o.txt"
expect 2 "a separator may not hold a tab" --records --join "$(printf 'a\tb')" "$dir/inv.xml" "$dir/o.txt"
listed=$("$convert" --list-records "$dir/inv.xml")
if [[ "$listed" != *"/inv/party"* ]] || [[ "$listed" != *"/inv/line/q"* ]] ||
    [ "$(grep -c '^\*' <<<"$listed")" -ne 2 ]; then
    echo "FAIL: --list-records printed: $listed"
    failures=$((failures + 1))
fi
expect 2 "--list-records takes one INPUT" --list-records "$dir/inv.xml" "$dir/o.txt"
expect 1 "Warning: Unable to read the file as XML: bad.xml" --list-records "$dir/bad.xml"

# Out of memory: a clear error and status 1, not an abort, and no output. The limit is what
# the program needs to start plus 48 MB; a build whose start needs more address space than
# any of these (AddressSanitizer's) skips the check.
base=""
for kb in 150000 300000 600000 1200000; do
    if (ulimit -v "$kb" && "$convert" --version) >/dev/null 2>&1; then base=$kb; break; fi
done
if [ -n "$base" ]; then
    low=0  # bisect down to 4 MB of what starting needs
    while [ $((base - low)) -gt 4096 ]; do
        mid=$(((base + low) / 2))
        if (ulimit -v "$mid" && "$convert" --version) >/dev/null 2>&1; then base=$mid; else low=$mid; fi
    done
    awk 'BEGIN { print "<root>"; for (r = 0; r < 1500000; r++) printf "<r><v>value-%d-xxxxxxxx</v></r>\n", r * 7919; print "</root>" }' >"$dir/big.xml"
    for reading in "" --xml "--record r"; do
        err=$( (ulimit -v $((base + 49152)) && "$convert" $reading --text "$dir/big.xml" "$dir/big.xls") 2>&1 >/dev/null)
        got=$?
        if [ "$got" -ne 1 ] || [[ "$err" != *"Error: not enough memory to load $dir/big.xml"* ]] ||
            [ -e "$dir/big.xls" ]; then
            echo "FAIL: out of memory ${reading:-(default reading)}: status $got, stderr: $err"
            failures=$((failures + 1))
        fi
    done
    rm -f "$dir/big.xml"
else
    echo "skipped: the out-of-memory check (the program needs too much address space to start)"
fi

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
