#!/usr/bin/python3
"""Reads a CSV file back as a spreadsheet program's import would, with Python's csv module,
and compares its rows with the rows expected.

    read_csv.py FILE EXPECTED_JSON

EXPECTED_JSON holds the rows as a JSON list of lists of strings, the header first. The file
must begin with a UTF-8 byte-order mark, be valid UTF-8, end every record with CR LF and read
in the csv module's strict mode. Prints what differs and exits 1, or exits 0.
"""
import csv
import io
import json
import sys

path, expected_path = sys.argv[1], sys.argv[2]
with open(expected_path, encoding="utf-8") as f:
    expected = json.load(f)
with open(path, "rb") as f:
    raw = f.read()
problems = []
if not raw.startswith(b"\xef\xbb\xbf"):
    problems.append("no UTF-8 byte-order mark")
try:
    text = raw.decode("utf-8-sig")
except UnicodeDecodeError as e:
    sys.exit("not UTF-8: %s" % e)
if not text.endswith("\r\n"):
    problems.append("the last record does not end in CR LF")
rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
if rows != expected:
    problems.append("read %r, expected %r" % (rows, expected))
# Outside quoted fields, every line end is CR LF: with the quoted fields taken out, no CR or
# LF is left alone.
outside = "".join(text.split('"')[0::2])
if outside.replace("\r\n", "").count("\n") or outside.replace("\r\n", "").count("\r"):
    problems.append("a line end other than CR LF")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
