#!/usr/bin/python3
"""Reads Excel 97 workbooks back with three independent readers, xlrd, LibreOffice
(soffice --convert-to csv) and Gnumeric (ssconvert), and with check_biff.py's structural
check, and compares what each sees with the same table saved as tab-separated text.

    read_back.py FOLDER NAME:ENCODING...

For each NAME, FOLDER holds NAME.xls and NAME.txt (the text writer's file, in ENCODING).
Every reader must open every workbook without a word on its error output and see exactly
the table's texts. Prints what differs and exits 1, or exits 0.
"""
import codecs
import csv
import io
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_biff  # noqa: E402
from grids import first_difference, grid_of, trimmed  # noqa: E402
import xlrd  # noqa: E402

folder = os.path.abspath(sys.argv[1])
cases = [arg.split(":", 1) for arg in sys.argv[2:]]
problems = []


def c1_controls(error):
    """Bytes 0x80-0x9F that a Windows code page leaves undefined are the C1 controls of the
    same value, as browsers (and the program) read them; anything else is U+FFFD."""
    byte = error.object[error.start]
    return (chr(byte) if 0x80 <= byte <= 0x9F else "\ufffd"), error.start + 1


codecs.register_error("c1", c1_controls)


def expected(name, encoding):
    with open(os.path.join(folder, name + ".txt"), "rb") as f:
        data = f.read()
    # A "windows-" code page: read as browsers read it.
    text = data.decode(encoding, errors="c1" if encoding.startswith("windows-") else "replace")
    lines = text.split("\r\n")
    assert lines[-1] == "", "the text file ends with CR LF"
    return trimmed(line.split("\t") for line in lines[:-1])


def compare(name, reader, seen, wanted):
    difference = first_difference(seen, wanted)
    if difference:
        problems.append("%s: %s: %s" % (name, reader, difference))


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return trimmed(csv.reader(f, delimiter="\t", quotechar='"'))


# What LibreOffice says about itself on a machine without Java, whatever file it reads.
NOT_ABOUT_THE_FILE = {"Warning: failed to launch javaldx - java may not function correctly"}


def quiet(name, reader, stderr):
    said = [line for line in stderr.strip().splitlines() if line.strip() not in NOT_ABOUT_THE_FILE]
    if said:
        problems.append("%s: %s says: %s" % (name, reader, "\n".join(said)[:300]))


wanted = {name: expected(name, encoding) for name, encoding in cases}
books = [os.path.join(folder, name + ".xls") for name, _ in cases]

for name, _ in cases:
    path = os.path.join(folder, name + ".xls")
    try:
        compare(name, "structure", grid_of(check_biff.cells(path)), wanted[name])
    except check_biff.Problem as p:
        problems.append("%s: structure: %s" % (name, p))
    log = io.StringIO()
    try:
        book = xlrd.open_workbook(path, formatting_info=True, logfile=log)
        sheet = book.sheet_by_index(0)
        grid = [[sheet.cell_value(r, c) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
        kinds = {sheet.cell_type(r, c) for r in range(sheet.nrows) for c in range(sheet.ncols)}
        if kinds - {xlrd.XL_CELL_TEXT, xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK}:
            problems.append("%s: xlrd: cells that are not text" % name)
        compare(name, "xlrd", trimmed(grid), wanted[name])
    except Exception as e:  # any failure to read is the finding
        problems.append("%s: xlrd: %s" % (name, e))
    quiet(name, "xlrd", log.getvalue())

# LibreOffice converts them all in one start, with a private profile.
out = os.path.join(folder, "libreoffice")
office = subprocess.run(
    ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + os.path.join(folder, "profile"),
     "--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76", "--outdir", out] + books,
    capture_output=True, text=True, timeout=600)
quiet("all", "LibreOffice", office.stderr)
for name, _ in cases:
    path = os.path.join(out, name + ".csv")
    if not os.path.exists(path):
        problems.append("%s: LibreOffice wrote nothing (%s)" % (name, office.stdout.strip()[-200:]))
        continue
    compare(name, "LibreOffice", read_csv(path), wanted[name])

for name, _ in cases:
    path = os.path.join(folder, name + ".gnumeric.txt")
    gnumeric = subprocess.run(
        ["ssconvert", "--export-type=Gnumeric_stf:stf_assistant",
         "-O", "separator='\t' quoting-mode=auto format=raw charset=UTF-8 eol=unix",
         os.path.join(folder, name + ".xls"), path],
        capture_output=True, text=True, timeout=600)
    quiet(name, "Gnumeric", gnumeric.stderr)
    if gnumeric.returncode != 0 or not os.path.exists(path):
        problems.append("%s: Gnumeric failed with %d" % (name, gnumeric.returncode))
        continue
    compare(name, "Gnumeric", read_csv(path), wanted[name])

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
