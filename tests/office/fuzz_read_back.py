#!/usr/bin/python3
"""Reads back the workbooks of the Excel 97 writer's fuzz test: each NAME.xls in FOLDER must
pass check_biff.py's structural check and show, to it and to xlrd, exactly the cells listed
in NAME.cells (lines of row, column and the text's UTF-8 in hex, tab-separated).

    fuzz_read_back.py FOLDER NAME...

Prints what differs and exits 1, or exits 0.
"""
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_biff  # noqa: E402
import xlrd  # noqa: E402

folder = sys.argv[1]
status = 0
for name in sys.argv[2:]:
    expected = {}
    with open(os.path.join(folder, name + ".cells"), encoding="ascii") as f:
        for line in f:
            r, c, text = line.rstrip("\n").split("\t")
            expected[(int(r), int(c))] = bytes.fromhex(text).decode("utf-8")
    path = os.path.join(folder, name + ".xls")
    problems = []
    try:
        if check_biff.cells(path) != expected:
            problems.append("structure: other cells")
    except check_biff.Problem as p:
        problems.append("structure: %s" % p)
    log = io.StringIO()
    try:
        sheet = xlrd.open_workbook(path, formatting_info=True, logfile=log).sheet_by_index(0)
        seen = {(r, c): sheet.cell_value(r, c) for r in range(sheet.nrows) for c in range(sheet.ncols)
                if sheet.cell_type(r, c) not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)}
        if seen != expected:
            wrong = sorted(set(seen.items()) ^ set(expected.items()))[:1]
            problems.append("xlrd: other cells, first %r" % (wrong,))
    except Exception as e:  # any failure to read is the finding
        problems.append("xlrd: %s" % e)
    if log.getvalue():
        problems.append("xlrd says: %s" % log.getvalue().strip()[:200])
    for p in problems:
        print("%s: %s" % (name, p))
        status = 1
sys.exit(status)
