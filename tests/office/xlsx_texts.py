#!/usr/bin/python3
"""Reads an .xlsx workbook's texts back with three independent readers, openpyxl, LibreOffice
(soffice --convert-to csv) and Gnumeric (ssconvert), and compares each one's cells with the
rows expected.

    xlsx_texts.py WORKBOOK EXPECTED_JSON

EXPECTED_JSON holds the rows as a JSON list of lists of strings. Every reader must open the
workbook without a word on its error output and see exactly those texts. Prints what differs
and exits 1, or exits 0.
"""
import csv
import json
import os
import subprocess
import sys
import tempfile

import openpyxl

book, expected_path = sys.argv[1], sys.argv[2]
with open(expected_path, encoding="utf-8") as f:
    expected = json.load(f)
problems = []


def compare(reader, rows):
    rows = [[c if c is not None else "" for c in r] for r in rows]
    if rows != expected:
        problems.append("%s sees %r, expected %r" % (reader, rows, expected))


# What LibreOffice says about itself on a machine without Java, whatever file it reads.
NOT_ABOUT_THE_FILE = {"Warning: failed to launch javaldx - java may not function correctly"}


def quiet(reader, stderr):
    said = [line for line in stderr.strip().splitlines() if line.strip() not in NOT_ABOUT_THE_FILE]
    if said:
        problems.append("%s says: %s" % (reader, "\n".join(said)[:300]))


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f, delimiter="\t"))


try:
    compare("openpyxl", [[c.value for c in r] for r in openpyxl.load_workbook(book).active.iter_rows()])
except Exception as e:  # a damaged file: any of the parser's errors
    problems.append("openpyxl cannot read it: %s" % e)

with tempfile.TemporaryDirectory() as folder:
    office = subprocess.run(
        ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + os.path.join(folder, "profile"),
         "--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76", "--outdir", folder, book],
        capture_output=True, text=True, timeout=600)
    quiet("LibreOffice", office.stderr)
    out = os.path.join(folder, os.path.splitext(os.path.basename(book))[0] + ".csv")
    if os.path.exists(out):
        compare("LibreOffice", read_csv(out))
    else:
        problems.append("LibreOffice wrote nothing (%s)" % office.stdout.strip()[-200:])

    out = os.path.join(folder, "gnumeric.txt")
    gnumeric = subprocess.run(
        ["ssconvert", "--export-type=Gnumeric_stf:stf_assistant",
         "-O", "separator='\t' quoting-mode=auto format=raw charset=UTF-8 eol=unix", book, out],
        capture_output=True, text=True, timeout=600)
    quiet("Gnumeric", gnumeric.stderr)
    if gnumeric.returncode == 0 and os.path.exists(out):
        compare("Gnumeric", read_csv(out))
    else:
        problems.append("Gnumeric failed with %d" % gnumeric.returncode)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
