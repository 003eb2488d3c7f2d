#!/usr/bin/env bash
# nendaro-convert: exit statuses, messages on standard error, and the file it writes.
set -u
convert=$1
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
expect 1 "Warning: Unable to open the file: missing.xml" --text "$dir/missing.xml" "$dir/o.xls"
expect 1 "Message: Please Open a XML file first." --text "$dir/empty.xml" "$dir/o.xls"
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

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
