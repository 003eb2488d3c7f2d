#!/usr/bin/python3
"""Numbers stored as numbers, read back: nendaro-convert --numbers saves a table of awkward
texts as .xlsx and .xls, and openpyxl, xlrd and LibreOffice must each find, for every text,
the cell type, value and number format it should have and show the text exactly as the file
wrote it. A SUM that LibreOffice works out over a typed column must give the column's total.

    typed_cells.py NENDARO_CONVERT [--table]

--table prints what each reader saw for every case instead of checking.
"""
import csv
import datetime
import io
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
import xlrd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_biff  # noqa: E402

# (text, what it becomes: n number, d date, s text, the number format)
CASES = [
    ("0", "n", "0"), ("-7", "n", "0"), ("1.50", "n", "0.00"), ("0.5", "n", "0.0"),
    ("-0.25", "n", "0.00"), ("0.00", "n", "0.00"), ("123456789012345", "n", "0"),
    ("-12345678901234.5", "n", "0.0"), ("0.000000000000001", "n", "0.000000000000000"),
    ("2.675", "n", "0.000"), ("20240101", "n", "0"),
    ("0123", "s", "@"), ("-0", "s", "@"), ("1e5", "s", "@"), ("+5", "s", "@"),
    ("1,000", "s", "@"), ("1/2", "s", "@"), ("3/4", "s", "@"), ("50%", "s", "@"),
    ("TRUE", "s", "@"), ("1.", "s", "@"), (".5", "s", "@"), ("1234567890123456789", "s", "@"),
    ("1234567890123456", "s", "@"), ("0x1F", "s", "@"),
    ("2024-02-29", "d", "yyyy-mm-dd"), ("1900-03-01", "d", "yyyy-mm-dd"),
    ("9999-12-31", "d", "yyyy-mm-dd"), ("2024-02-29T13:05:09", "d", 'yyyy-mm-dd"T"hh:mm:ss'),
    ("1900-02-28", "s", "@"), ("2023-02-29", "s", "@"), ("2024-02-29T24:00:00", "s", "@"),
    ("2024-02-29T12:00:00Z", "s", "@"), ("2024-02-29 12:00:00", "s", "@"),
]
# Date-times whose serial's nearest double (or its 16 significant digits in an .xlsx) is below
# their second, which LibreOffice, truncating, showed a second early; and a sweep over the years
# and the seconds of the day.
NEAR_SECONDS = [
    "1967-05-14T01:33:36", "1967-07-11T03:18:30", "1967-08-09T04:10:58", "1967-10-06T05:55:53",
    "1967-11-04T06:48:20", "1967-12-20T11:01:26", "1968-01-01T08:33:15", "1968-11-20T04:51:05",
    "1969-02-15T07:28:27", "1969-03-16T08:20:54", "1969-06-11T10:58:17", "1969-07-10T11:50:44",
    "1969-08-08T12:43:12", "1969-10-05T14:28:06", "1969-11-03T15:20:34", "1970-08-25T10:45:56",
    "1970-10-22T12:30:51", "1970-11-20T13:23:18", "1971-01-17T15:08:13", "1971-02-15T16:00:41",
    "1971-06-11T19:30:30", "1971-09-06T22:07:53", "1972-06-27T17:33:15", "1972-07-26T18:25:42",
    "1992-06-27T17:36:20", "1992-10-21T21:06:10", "1994-03-03T22:38:44", "1996-04-29T08:55:53",
    "1996-12-17T15:55:32", "1900-03-01T00:00:01", "9999-12-31T23:59:59",
]


def date_time_sweep(count):
    first = datetime.datetime(1900, 3, 1)
    days = (datetime.datetime(9999, 12, 31) - first).days
    return [(first + datetime.timedelta(days=(k * 7919) % days, seconds=(k * 104729 + k // 7) % 86400))
            .strftime("%Y-%m-%dT%H:%M:%S") for k in range(count)]


DATE_TIMES = NEAR_SECONDS + date_time_sweep(20000)

# A column to add up: its numbers, and a text that a sum leaves out.
AMOUNTS = ["1.50", "-7", "0.25", "1000", "0123", "2.5"]
TOTAL = "997.25"

problems = []


def fail(what):
    problems.append(what)


def shown(value, code):
    """The text number format code gives value (the codes the converter uses)."""
    if code == "@" or isinstance(value, str):
        return value
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%S" if "hh" in code else "%Y-%m-%d")
    decimals = len(code.partition(".")[2])
    return "%.*f" % (decimals, value)


def xml_of(column, texts):
    rows = "".join("<r><%s>%s</%s></r>\n" % (column, t, column) for t in texts)
    return '<?xml version="1.0" encoding="UTF-8"?>\n<t>\n%s</t>\n' % rows


def read_openpyxl(path):
    sheet = openpyxl.load_workbook(path).active
    seen = []
    for row in sheet.iter_rows(min_row=2, max_col=1):
        c = row[0]
        kind = {"n": "n", "d": "d", "s": "s"}.get(c.data_type, c.data_type)
        seen.append((kind, c.value, c.number_format, shown(c.value, c.number_format)))
    return sheet.cell(1, 1).data_type, seen


def read_xlrd(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    seen = []
    for r in range(1, sheet.nrows):
        c = sheet.cell(r, 0)
        fmt = book.format_map[book.xf_list[c.xf_index].format_key]
        value = c.value
        if c.ctype == xlrd.XL_CELL_DATE:
            value = xlrd.xldate.xldate_as_datetime(c.value, book.datemode)
        kind = {xlrd.XL_CELL_NUMBER: "n", xlrd.XL_CELL_DATE: "d", xlrd.XL_CELL_TEXT: "s"}[c.ctype]
        seen.append((kind, value, fmt.format_str, shown(value, fmt.format_str)))
    return sheet.cell(0, 0).ctype, seen


def office(args, folder):
    done = subprocess.run(
        ["soffice", "--headless", "--norestore",
         "-env:UserInstallation=file://" + os.path.join(folder, "profile")] + args,
        capture_output=True, text=True, timeout=600)
    return done


def office_csv(books, folder):
    """The text LibreOffice shows in each cell, by book: cells as shown, in UTF-8."""
    out = os.path.join(folder, "csv")
    office(["--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,true",
            "--outdir", out] + books, folder)
    grids = {}
    for book in books:
        path = os.path.join(out, os.path.splitext(os.path.basename(book))[0] + ".csv")
        if not os.path.exists(path):
            grids[book] = None
            continue
        with open(path, encoding="utf-8", newline="") as f:
            grids[book] = list(csv.reader(f, delimiter="\t"))
    return grids


def gnumeric_shown(book, folder):
    """The text Gnumeric shows in each cell of the first column, header left out."""
    out = os.path.join(folder, os.path.basename(book) + ".gnumeric.txt")
    subprocess.run(["ssconvert", "--export-type=Gnumeric_stf:stf_assistant", "-O",
                    "separator='\t' quoting-mode=auto format=preserve charset=UTF-8 eol=unix", book, out],
                   capture_output=True, text=True, timeout=600)
    if not os.path.exists(out):
        return None
    with open(out, encoding="utf-8", newline="") as f:
        return [row[0] if row else "" for row in csv.reader(f, delimiter="\t")][1:]


def check_date_times(convert, folder):
    """Every date-time shows its own second in every reader, in both formats."""
    with open(os.path.join(folder, "times.xml"), "w", encoding="utf-8") as f:
        f.write(xml_of("at", DATE_TIMES))
    books = [os.path.join(folder, "times." + ext) for ext in ("xlsx", "xls")]
    for book in books:
        run = subprocess.run([convert, "--numbers", os.path.join(folder, "times.xml"), book],
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stderr:
            fail("%s: nendaro-convert said %d %s" % (book, run.returncode, run.stderr))
    sheet = openpyxl.load_workbook(books[0]).active
    seen = {"openpyxl .xlsx": [shown(r[0].value, r[0].number_format)
                               for r in sheet.iter_rows(min_row=2, max_col=1)]}
    _, by_xlrd = read_xlrd(books[1])
    seen["xlrd .xls"] = [got_text for _, _, _, got_text in by_xlrd]
    grids = office_csv(books, folder)
    for book, ext in zip(books, ("xlsx", "xls")):
        grid = grids.get(book)
        seen["LibreOffice ." + ext] = [row[0] if row else "" for row in grid[1:]] if grid else []
        seen["Gnumeric ." + ext] = gnumeric_shown(book, folder) or []
    for reader, texts in seen.items():
        wrong = [(want, got) for want, got in zip(DATE_TIMES, texts) if want != got]
        if len(texts) != len(DATE_TIMES) or wrong:
            fail("date-times: %s shows %d of %d, %d otherwise, as %s" %
                 (reader, len(texts), len(DATE_TIMES), len(wrong), wrong[:5]))


def with_sum(xlsx, target, rows):
    """xlsx with B1 = SUM(A2:A<rows+1>), its cells otherwise untouched."""
    with zipfile.ZipFile(xlsx) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode("utf-8")
    formula = '<c r="B1"><f>SUM(A2:A%d)</f></c>' % (rows + 1)
    sheet, count = re.subn(r'(<row r="1"[^>]*>.*?)(</row>)', lambda m: m.group(1) + formula + m.group(2),
                           sheet, count=1, flags=re.S)
    if count != 1:
        raise RuntimeError("no first row in " + xlsx)
    sheet = re.sub(r'<dimension ref="[^"]*"/>', '<dimension ref="A1:B%d"/>' % (rows + 1), sheet)
    parts["xl/worksheets/sheet1.xml"] = sheet.encode("utf-8")
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def main():
    convert = sys.argv[1]
    table = "--table" in sys.argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        texts = [c[0] for c in CASES]
        for name, column, values in (("cases", "v", texts), ("sums", "amount", AMOUNTS)):
            with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as f:
                f.write(xml_of(column, values))
            for ext in ("xlsx", "xls"):
                run = subprocess.run([convert, "--numbers", os.path.join(folder, name + ".xml"),
                                      os.path.join(folder, "%s.%s" % (name, ext))],
                                     capture_output=True, text=True)
                if run.returncode != 0 or run.stderr:
                    fail("%s.%s: nendaro-convert said %d %s" % (name, ext, run.returncode, run.stderr))
        cases_xlsx, cases_xls = (os.path.join(folder, "cases." + e) for e in ("xlsx", "xls"))
        # A batch stores numbers alike.
        batch = os.path.join(folder, "batch")
        run = subprocess.run([convert, "--numbers", "-o", batch, os.path.join(folder, "cases.xml")],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail("batch: nendaro-convert said %d %s" % (run.returncode, run.stderr))
        try:
            check_biff.cells(os.path.join(folder, "sums.xls"))
            if check_biff.cells(cases_xls) != check_biff.cells(os.path.join(batch, "cases.xls")):
                fail("a batch stores other cells than a single conversion")
        except (check_biff.Problem, OSError) as p:
            fail("structure: %s" % p)

        header_o, by_openpyxl = read_openpyxl(cases_xlsx)
        header_x, by_xlrd = read_xlrd(cases_xls)
        if header_o != "s" or header_x != xlrd.XL_CELL_TEXT:
            fail("the header row is not text")
        grids = office_csv([cases_xlsx, cases_xls], folder)

        rows = []
        for i, (text, kind, code) in enumerate(CASES):
            row = [text, kind, code]
            for reader, seen in (("openpyxl", by_openpyxl), ("xlrd", by_xlrd)):
                got_kind, value, got_code, got_text = seen[i] if i < len(seen) else (None,) * 4
                row.append("%s %s %r" % (got_kind, got_code, value))
                if (got_kind, got_code, got_text) != (kind, code, text):
                    fail("%r: %s saw %s %r %r, showing %r" % (text, reader, got_kind, got_code, value, got_text))
                if kind == "n" and value != float(text):
                    fail("%r: %s value %r" % (text, reader, value))
                if kind == "s" and value != text:
                    fail("%r: %s text %r" % (text, reader, value))
            for book, label in ((cases_xlsx, "LibreOffice .xlsx"), (cases_xls, "LibreOffice .xls")):
                grid = grids.get(book)
                got = grid[i + 1][0] if grid and i + 1 < len(grid) and grid[i + 1] else None
                row.append(repr(got))
                if got != text:
                    fail("%r: %s shows %r" % (text, label, got))
            rows.append(row)

        # The sum LibreOffice works out: over the .xlsx as written, and over the .xls as
        # LibreOffice reads it (made an .xlsx by LibreOffice itself).
        sums = {}
        converted = os.path.join(folder, "fromxls")
        office(["--convert-to", "xlsx", "--outdir", converted, os.path.join(folder, "sums.xls")], folder)
        for label, source in (("xlsx", os.path.join(folder, "sums.xlsx")),
                              ("xls", os.path.join(converted, "sums.xlsx"))):
            target = os.path.join(folder, "sum_%s.xlsx" % label)
            try:
                with_sum(source, target, len(AMOUNTS))
            except (OSError, KeyError, RuntimeError, zipfile.BadZipFile) as e:
                fail("SUM over the %s: %s" % (label, e))
                continue
            grid = office_csv([target], folder)[target]
            sums[label] = grid[0][1] if grid and len(grid[0]) > 1 else None
            if sums[label] is None or abs(float(sums[label]) - float(TOTAL)) > 1e-9:
                fail("SUM over the %s gives %r, not %s" % (label, sums[label], TOTAL))

        check_date_times(convert, folder)

        if table:
            print("| text | becomes | format | openpyxl (.xlsx) | xlrd (.xls) | LibreOffice .xlsx | LibreOffice .xls |")
            print("|---|---|---|---|---|---|---|")
            for r in rows:
                print("| " + " | ".join(str(x).replace("|", "\\|") for x in r) + " |")
            print("\nSUM of %s in LibreOffice: %s" % (AMOUNTS, sums))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
