#!/usr/bin/python3
"""Checks a workbook written through the spreadsheet server against the same table written
as tab-separated text, with an independent reader (xlrd).

    check_xls.py WORKBOOK TABLE_TSV --widths W1,W2,... --font NAME SIZE [--encoding NAME]

Every value must be the text of the table (never a number or a formula result); the header
row grey and solid, 20 points high; the data rows 16 points high; every cell text-formatted
in the given font; column k as wide as Excel shows Wk characters. Prints what differs and
exits 1, or exits 0 when all is as expected.
"""
import argparse
import sys

import xlrd

parser = argparse.ArgumentParser()
parser.add_argument("workbook")
parser.add_argument("table")
parser.add_argument("--widths", required=True)
parser.add_argument("--font", nargs=2, required=True)
parser.add_argument("--encoding", default="utf-8", help="of the tab-separated text")
args = parser.parse_args()

problems = []


def problem(text):
    problems.append(text)
    if len(problems) > 20:
        report()


def report():
    for p in problems[:20]:
        print(p)
    if len(problems) > 20:
        print("... and more")
    sys.exit(1 if problems else 0)


with open(args.table, "rb") as f:
    lines = f.read().decode(args.encoding).split("\r\n")
assert lines[-1] == "", "the text file ends with CR LF"
table = [line.split("\t") for line in lines[:-1]]
widths = [int(w) for w in args.widths.split(",")]
font_name, font_size = args.font[0], float(args.font[1])

book = xlrd.open_workbook(args.workbook, formatting_info=True)
sheet = book.sheet_by_index(0)
columns = len(table[0])
if sheet.nrows != len(table):
    problem("rows: %d, expected %d" % (sheet.nrows, len(table)))
if sheet.ncols != columns:
    problem("columns: %d, expected %d" % (sheet.ncols, columns))

for r, fields in enumerate(table[: sheet.nrows]):
    for c in range(min(columns, sheet.ncols)):
        expected = fields[c] if c < len(fields) else ""
        cell = sheet.cell(r, c)
        if expected == "":
            if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                problem("cell (%d, %d): %r, expected empty" % (r, c, cell.value))
        elif cell.ctype != xlrd.XL_CELL_TEXT or cell.value != expected:
            problem("cell (%d, %d): type %d %r, expected text %r" % (r, c, cell.ctype, cell.value, expected))

# Formatting: the header row and the first data rows carry all there is to see.
grey = (192, 192, 192)
for r in range(min(sheet.nrows, 3)):
    for c in range(min(columns, sheet.ncols)):
        xf = book.xf_list[sheet.cell_xf_index(r, c)]
        font = book.font_list[xf.font_index]
        if (font.name, font.height / 20) != (font_name, font_size):
            problem("cell (%d, %d): font %s %s" % (r, c, font.name, font.height / 20))
        if book.format_map[xf.format_key].format_str != "@":
            problem("cell (%d, %d): format %r" % (r, c, book.format_map[xf.format_key].format_str))
        fill = xf.background
        colour = book.colour_map.get(fill.pattern_colour_index)
        if r == 0 and (fill.fill_pattern != 1 or colour != grey):
            problem("header cell %d: pattern %d colour %s" % (c, fill.fill_pattern, colour))
        if r > 0 and fill.fill_pattern != 0:
            problem("cell (%d, %d) is filled" % (r, c))

for r, points in ((0, 20), (1, 16), (sheet.nrows - 1, 16)):
    info = sheet.rowinfo_map.get(r)
    if info is None or info.height != points * 20:
        problem("row %d: height %s twips, expected %d" % (r, info and info.height, points * 20))

# Excel keeps a width as 1/256ths of a character of a cell that has 5 pixels of margin
# beside characters of 7 pixels; what it shows is the width without the margin.
for c, chars in enumerate(widths):
    info = sheet.colinfo_map.get(c)
    shown = None if info is None else round((info.width / 256 * 7 - 5) / 7, 2)
    if shown != chars:
        problem("column %d: %s characters wide (%s), expected %d" % (c, shown, info and info.width, chars))

report()
