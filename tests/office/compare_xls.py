#!/usr/bin/python3
"""Compares two Excel 97 workbooks cell by cell as an independent reader (xlrd) sees them.

    compare_xls.py WORKBOOK_A WORKBOOK_B

Both must hold the same values, and every cell (empty ones included) the same number format,
font name and size, fill pattern and fill colour; every column the same width as Excel shows
it, every row the same height. Prints what differs and exits 1, or exits 0.
"""
import io
import sys

import xlrd


def load(path):
    log = io.StringIO()
    book = xlrd.open_workbook(path, formatting_info=True, logfile=log)
    if log.getvalue():
        print("%s: the reader says: %s" % (path, log.getvalue().strip()))
        sys.exit(1)
    return book, book.sheet_by_index(0)


def look(book, sheet, r, c):
    """What a cell shows: its value and its formatting."""
    value = sheet.cell_value(r, c) if r < sheet.nrows and c < sheet.ncols else ""
    kind = sheet.cell_type(r, c) if r < sheet.nrows and c < sheet.ncols else xlrd.XL_CELL_EMPTY
    if kind == xlrd.XL_CELL_BLANK:
        kind = xlrd.XL_CELL_EMPTY
    xf = book.xf_list[sheet.cell_xf_index(r, c)]
    font = book.font_list[xf.font_index]
    fill = xf.background
    colour = book.colour_map.get(fill.pattern_colour_index) if fill.fill_pattern else None
    return {
        "value": (kind, value),
        "format": book.format_map[xf.format_key].format_str,
        "font": (font.name, font.height),
        "fill": (fill.fill_pattern, colour),
    }


def shown_width(sheet, c):
    # Excel keeps a width as 1/256ths of a character of a cell that has 5 pixels of margin
    # beside characters of 7 pixels; what it shows is the width without the margin.
    info = sheet.colinfo_map.get(c)
    return None if info is None else round((info.width / 256 * 7 - 5) / 7, 2)


def main():
    (book_a, a), (book_b, b) = load(sys.argv[1]), load(sys.argv[2])
    problems = []
    if (a.nrows, a.ncols) != (b.nrows, b.ncols):
        problems.append("size: %dx%d against %dx%d" % (a.nrows, a.ncols, b.nrows, b.ncols))
    rows, columns = max(a.nrows, b.nrows), max(a.ncols, b.ncols)
    for r in range(rows):
        for c in range(columns):
            seen_a, seen_b = look(book_a, a, r, c), look(book_b, b, r, c)
            for what in seen_a:
                if seen_a[what] != seen_b[what]:
                    problems.append("cell (%d, %d) %s: %r against %r" % (r, c, what, seen_a[what], seen_b[what]))
    for c in range(columns):
        if shown_width(a, c) != shown_width(b, c):
            problems.append("column %d: width %s against %s" % (c, shown_width(a, c), shown_width(b, c)))
    for r in range(rows):
        height_a = a.rowinfo_map[r].height if r in a.rowinfo_map else None
        height_b = b.rowinfo_map[r].height if r in b.rowinfo_map else None
        if height_a != height_b:
            problems.append("row %d: height %s against %s" % (r, height_a, height_b))
    for p in problems[:20]:
        print(p)
    if len(problems) > 20:
        print("... and %d more" % (len(problems) - 20))
    sys.exit(1 if problems else 0)


main()
