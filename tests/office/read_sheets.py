#!/usr/bin/python3
"""Reads a workbook of several sheets back with every independent reader of its format and
compares each sheet, by its name and place, with its table saved as tab-separated text.

    read_sheets.py WORKBOOK NAME=TABLE_TSV...

The sheets must be named and ordered as given, and each must hold exactly its table's texts
(UTF-8 text, CR LF line ends), as seen by: for .xls, check_biff.py's structural check, xlrd,
LibreOffice and Gnumeric; for .xlsx, openpyxl, LibreOffice and Gnumeric. Prints what differs
and exits 1, or exits 0.
"""
import csv
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_biff  # noqa: E402
from grids import first_difference, grid_of, trimmed  # noqa: E402

workbook = os.path.abspath(sys.argv[1])
sheets = [arg.split("=", 1) for arg in sys.argv[2:]]
names = [name for name, _ in sheets]
xlsx = workbook.endswith(".xlsx")
problems = []
# What LibreOffice says about itself on a machine without Java, whatever file it reads.
NOT_ABOUT_THE_FILE = {"Warning: failed to launch javaldx - java may not function correctly"}


def expected(path):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    assert lines[-1] == "", "the text file ends with CR LF"
    return trimmed(line.split("\t") for line in lines[:-1])


def read_tsv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return trimmed(csv.reader(f, delimiter="\t", quotechar='"'))


def compare(reader, seen):
    """seen: the reader's (name, grid) of each sheet in order."""
    seen_names = [name for name, _ in seen]
    if seen_names != names:
        problems.append("%s: sheets %r, expected %r" % (reader, seen_names, names))
        return
    for (name, grid), want in zip(seen, wanted):
        if grid != want:
            problems.append("%s: sheet %r: %s" % (reader, name, first_difference(grid, want)))


def quiet(reader, stderr):
    said = [line for line in stderr.strip().splitlines() if line.strip() not in NOT_ABOUT_THE_FILE]
    if said:
        problems.append("%s says: %s" % (reader, "\n".join(said)[:300]))


wanted = [expected(path) for _, path in sheets]
work = tempfile.mkdtemp(prefix="read-sheets-")

if xlsx:
    import openpyxl

    try:
        book = openpyxl.load_workbook(workbook, read_only=True)
        seen = []
        for ws in book.worksheets:
            rows = [list(row) for row in ws.iter_rows(values_only=True)]
            if any(not isinstance(v, str) for row in rows for v in row if v is not None):
                problems.append("openpyxl: sheet %r: cells that are not text" % ws.title)
            seen.append((ws.title, trimmed(rows)))
        compare("openpyxl", seen)
    except Exception as e:  # any failure to read is the finding
        problems.append("openpyxl: %s" % e)
else:
    import xlrd

    try:
        compare("structure", [(name, grid_of(cells)) for name, cells in check_biff.sheets(workbook)])
    except check_biff.Problem as p:
        problems.append("structure: %s" % p)
    try:
        book = xlrd.open_workbook(workbook, formatting_info=True)
        seen = []
        for sheet in book.sheets():
            grid = [[sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
            seen.append((sheet.name, trimmed(grid)))
        compare("xlrd", seen)
    except Exception as e:
        problems.append("xlrd: %s" % e)

# LibreOffice writes a file of each sheet, named after it: the names are checked by the others,
# the order and contents here. Its sheet index -1 asks for every sheet.
office = subprocess.run(
    ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + os.path.join(work, "profile"),
     "--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,false,false,false,-1",
     "--outdir", work, workbook],
    capture_output=True, text=True, timeout=600)
quiet("LibreOffice", office.stderr)
base = os.path.splitext(os.path.basename(workbook))[0]
seen = []
for name in names:
    path = os.path.join(work, "%s-%s.csv" % (base, name))
    if os.path.exists(path):
        seen.append((name, read_tsv(path)))
if len(seen) != len(names):
    problems.append("LibreOffice wrote %r" % sorted(os.listdir(work)))
else:
    compare("LibreOffice", seen)

# Gnumeric writes a file of each sheet, numbered from 0.
gnumeric = subprocess.run(
    ["ssconvert", "-S", "--export-type=Gnumeric_stf:stf_assistant",
     "-O", "separator='\t' quoting-mode=auto format=raw charset=UTF-8 eol=unix",
     workbook, os.path.join(work, "gnumeric.%n.txt")],
    capture_output=True, text=True, timeout=600)
quiet("Gnumeric", gnumeric.stderr)
files = sorted(glob.glob(os.path.join(work, "gnumeric.*.txt")),
               key=lambda p: int(p.rsplit(".", 2)[1]))
if gnumeric.returncode != 0:
    problems.append("Gnumeric failed with %d" % gnumeric.returncode)
else:
    compare("Gnumeric", list(zip(names, (read_tsv(p) for p in files))) if len(files) == len(names)
            else [("?", [])] * len(files))

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
