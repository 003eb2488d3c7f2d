"""What the read-back scripts share: a sheet as a grid of texts, as readers and tab-separated
text give it, and where two grids differ."""


def trimmed(grid):
    """The grid's rows as lists, empty cells (None or "") at the ends of rows and empty rows at
    the end dropped: readers differ in whether they keep them."""
    rows = [["" if v is None else v for v in row] for row in grid]
    for row in rows:
        while row and row[-1] == "":
            row.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def grid_of(cells):
    """The grid of a {(row, column): text} map."""
    rows = []
    for (r, c), text in cells.items():
        while len(rows) <= r:
            rows.append([])
        while len(rows[r]) <= c:
            rows[r].append("")
        rows[r][c] = text
    return trimmed(rows)


def first_difference(seen, wanted):
    """Where seen first differs from wanted, in words; None when they are alike."""
    if len(seen) != len(wanted):
        return "%d rows, expected %d" % (len(seen), len(wanted))
    for r, (a, b) in enumerate(zip(seen, wanted)):
        if a != b:
            for c in range(max(len(a), len(b))):
                x = a[c] if c < len(a) else ""
                y = b[c] if c < len(b) else ""
                if x != y:
                    return "cell (%d, %d): %r, expected %r" % (r, c, x[:60], y[:60])
    return None
