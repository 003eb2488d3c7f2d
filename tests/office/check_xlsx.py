#!/usr/bin/python3
"""Checks an .xlsx workbook written by the spreadsheet server against the same table written
as tab-separated text, with an independent reader (openpyxl).

    check_xlsx.py WORKBOOK TABLE_TSV --widths W1,W2,... --font NAME SIZE

Every value must be the text of the table (never a number or a formula); the header row grey
and solid, 20 points high; the data rows 16 points high; every cell of the table, empty ones
included, text-formatted in the given font; column k as wide as Excel shows Wk characters.
Prints what differs and exits 1, or exits 0 when all is as expected.
"""
import argparse
import sys

import openpyxl

parser = argparse.ArgumentParser()
parser.add_argument("workbook")
parser.add_argument("table")
parser.add_argument("--widths", required=True)
parser.add_argument("--font", nargs=2, required=True)
args = parser.parse_args()

problems = []


def problem(text):
    problems.append(text)


with open(args.table, "rb") as f:
    lines = f.read().decode("utf-8").split("\r\n")
assert lines[-1] == "", "the text file ends with CR LF"
table = [line.split("\t") for line in lines[:-1]]
widths = [int(w) for w in args.widths.split(",")]
font_name, font_size = args.font[0], float(args.font[1])
columns = len(table[0])

book = openpyxl.load_workbook(args.workbook)
sheet = book.worksheets[0]
if sheet.max_row != len(table):
    problem("rows: %d, expected %d" % (sheet.max_row, len(table)))
if sheet.max_column != columns:
    problem("columns: %d, expected %d" % (sheet.max_column, columns))

for r, fields in enumerate(table, start=1):
    for c in range(1, columns + 1):
        expected = fields[c - 1] if c <= len(fields) else ""
        cell = sheet.cell(r, c)
        if expected == "":
            if cell.value is not None:
                problem("cell (%d, %d): %r, expected empty" % (r, c, cell.value))
        elif cell.data_type != "s" or cell.value != expected:
            problem("cell (%d, %d): type %s %r, expected text %r" % (r, c, cell.data_type, cell.value, expected))
        # An empty cell shows the format of its row and column, checked below.
        if cell.value is not None:
            if (cell.font.name, cell.font.sz) != (font_name, font_size):
                problem("cell (%d, %d): font %s %s" % (r, c, cell.font.name, cell.font.sz))
            if cell.number_format != "@":
                problem("cell (%d, %d): format %r" % (r, c, cell.number_format))
            fill = cell.fill
            if r == 1 and (fill.fill_type != "solid" or fill.fgColor.rgb[-6:] != "C0C0C0"):
                problem("header cell %d: fill %s %s" % (c, fill.fill_type, fill.fgColor.rgb))
            if r > 1 and fill.fill_type is not None:
                problem("cell (%d, %d) is filled" % (r, c))

for r in range(1, len(table) + 1):
    dim = sheet.row_dimensions[r]
    points = 20 if r == 1 else 16
    if dim.height != points:
        problem("row %d: height %s, expected %d" % (r, dim.height, points))
    if not dim.customFormat or dim.number_format != "@" or \
            (dim.font.name, dim.font.sz) != (font_name, font_size):
        problem("row %d: format %r, font %s %s" % (r, dim.number_format, dim.font.name, dim.font.sz))
    if len(problems) > 20:
        break

# The file keeps a width as characters plus 5 pixels of margin over 7-pixel characters, in
# 1/256ths; what Excel shows is the width without the margin.
for c, chars in enumerate(widths, start=1):
    # Runs of columns alike share one entry, kept under their first column.
    dims = [d for d in sheet.column_dimensions.values() if d.min is not None and d.min <= c <= d.max]
    width = dims[-1].width if dims else None
    shown = round((width * 7 - 5) / 7, 2) if width else None
    if shown != chars:
        problem("column %d: %s characters wide (%s), expected %d" % (c, shown, width, chars))
    if dims and (dims[-1].number_format != "@" or dims[-1].font.name != font_name):
        problem("column %d: format %r, font %s" % (c, dims[-1].number_format, dims[-1].font.name))

for p in problems[:20]:
    print(p)
if len(problems) > 20:
    print("... and more")
sys.exit(1 if problems else 0)
