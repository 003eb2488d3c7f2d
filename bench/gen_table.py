#!/usr/bin/python3
"""Writes a record XML table of ROWS records of ten fields of 4 to 24 characters, some of which
look like numbers or formulas; the same table for the same ROWS every time.

    gen_table.py ROWS OUTPUT
"""
import random, sys
rows, out = int(sys.argv[1]), sys.argv[2]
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
            elif k == 6:
                value = "=%d+%d" % (r, k)
            else:
                value = "".join(rnd.choice(letters) for _ in range(rnd.randint(4, 24))).strip() or "x"
            f.write("\t\t<%s>%s</%s>\r\n" % (name, value, name))
        f.write("\t</book>\r\n")
    f.write("</books>\r\n")
