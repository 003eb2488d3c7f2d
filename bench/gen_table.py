#!/usr/bin/python3
"""Writes a record XML table of ROWS records of ten fields of 4 to 24 characters, some of which
look like numbers or formulas; the same table for the same ROWS every time. With
--half-numbers, five fields of each record are numbers or dates that a workbook can store as
such (integers, decimals, negative decimals, YYYY-MM-DD dates), the rest as before.

    gen_table.py [--half-numbers] ROWS OUTPUT
"""
import random, sys
args = sys.argv[1:]
half_numbers = "--half-numbers" in args
if half_numbers:
    args.remove("--half-numbers")
rows, out = int(args[0]), args[1]
rnd = random.Random(5)
letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
fields = ["id", "title", "author", "publisher", "year", "isbn", "price", "pages",
          "category", "description"]
with open(out, "w", newline="") as f:
    f.write("<?xml version=\"1.0\"?>\r\n<books>\r\n")
    for r in range(rows):
        f.write("\t<book>\r\n")
        for k, name in enumerate(fields):
            if k == 0:
                value = "%06d" % r
            elif half_numbers and k in (1, 3, 5, 7, 9):
                value = (str(rnd.randint(1, 2100)) if k == 1 else
                         "%d.%02d" % (rnd.randint(0, 9999), rnd.randint(0, 99)) if k == 3 else
                         "%04d-%02d-%02d" % (rnd.randint(1950, 2030), rnd.randint(1, 12), rnd.randint(1, 28))
                         if k == 5 else str(rnd.randint(1, 100000)) if k == 7 else
                         "-%d.%03d" % (rnd.randint(0, 999), rnd.randint(1, 999)))
            elif k == 6:
                value = "=%d+%d" % (r, k)
            else:
                value = "".join(rnd.choice(letters) for _ in range(rnd.randint(4, 24))).strip() or "x"
            f.write("\t\t<%s>%s</%s>\r\n" % (name, value, name))
        f.write("\t</book>\r\n")
    f.write("</books>\r\n")
