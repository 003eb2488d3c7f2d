#!/usr/bin/python3
"""Checks the structure of an Excel 97 workbook as the server writes it, record by record,
against what Excel requires of the file: the compound document ([MS-CFB], version 3) and the
BIFF8 workbook stream ([MS-XLS]). Readers forgive much of this (the string table's CONTINUE
rules, the EXTSST, INDEX and DBCELL offsets); Excel relies on it.

    check_biff.py WORKBOOK...

Prints what is wrong and exits 1, or exits 0. As a module, cells(path) gives the sheet's
texts (and numbers) by (row, column) after checking it, and raises Problem when something is wrong.
"""
import struct
import sys

FREE, END, FAT, DIFAT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
MAX_DATA = 8224


class Problem(Exception):
    pass


def need(condition, what):
    if not condition:
        raise Problem(what)


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def workbook_stream(data):
    """The Workbook stream of a compound document, after checking the container."""
    need(len(data) % 512 == 0 and len(data) >= 1536, "file size %d" % len(data))
    need(data[:8] == b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "signature")
    minor, major, order, shift, mini_shift = struct.unpack_from("<5H", data, 24)
    need((minor, major, order, shift, mini_shift) == (0x3E, 3, 0xFFFE, 9, 6), "header versions")
    dir_sectors, fat_count, first_dir, _, cutoff, first_minifat, minifat_count, first_difat, difat_count = \
        struct.unpack_from("<9I", data, 40)
    need(dir_sectors == 0 and cutoff == 4096, "header sizes")
    need(first_minifat == END and minifat_count == 0, "a mini FAT")
    sectors = len(data) // 512 - 1

    def sector(n):
        need(n < sectors, "sector %d past the end" % n)
        return data[512 + 512 * n: 1024 + 512 * n]

    # The FAT sectors: 109 in the header, the rest along the DIFAT chain.
    fat_sectors = [u32(data, 76 + 4 * i) for i in range(109)]
    need(all(s == FREE for s in fat_sectors[fat_count:]), "unused header DIFAT entries")
    fat_sectors = fat_sectors[:fat_count]
    difat_sectors, d = [], first_difat
    while d != END:
        need(len(difat_sectors) < difat_count, "DIFAT chain longer than its count")
        difat_sectors.append(d)
        s = sector(d)
        fat_sectors += [u32(s, 4 * i) for i in range(127)]
        d = u32(s, 508)
    need(len(difat_sectors) == difat_count, "DIFAT chain shorter than its count")
    need(all(s == FREE for s in fat_sectors[fat_count:]), "unused DIFAT entries")
    fat_sectors = fat_sectors[:fat_count]
    fat = []
    for s in fat_sectors:
        fat += [u32(sector(s), 4 * i) for i in range(128)]
    need(len(fat) >= sectors, "FAT shorter than the file")
    need(all(fat[s] == FAT for s in fat_sectors), "FAT sectors not marked")
    need(all(fat[s] == DIFAT for s in difat_sectors), "DIFAT sectors not marked")
    need(all(e == FREE for e in fat[sectors:]), "FAT entries past the file")

    used = set(fat_sectors) | set(difat_sectors)

    def chain(start):
        out = []
        while start != END:
            need(start < sectors and start not in used, "chain through sector %d" % start)
            used.add(start)
            out.append(start)
            start = fat[start]
        return out

    directory = b"".join(sector(s) for s in chain(first_dir))
    entries = []
    for i in range(len(directory) // 128):
        e = directory[128 * i: 128 * (i + 1)]
        length = u16(e, 64)
        name = e[: max(length - 2, 0)].decode("utf-16-le")
        kind, colour = e[66], e[67]
        left, right, child = struct.unpack_from("<3I", e, 68)
        start, size = u32(e, 116), struct.unpack_from("<Q", e, 120)[0]
        if kind == 0:
            need(e[:66] == bytes(66) and (left, right, child) == (FREE,) * 3, "unused entry %d" % i)
        entries.append((name, kind, colour, left, right, child, start, size))
    need(entries[0][:2] == ("Root Entry", 5) and entries[0][6] == END, "root entry")
    need(entries[0][3:5] == (FREE, FREE), "root siblings")
    book = entries[entries[0][5]]
    need(book[:3] == ("Workbook", 2, 1) and book[3:6] == (FREE,) * 3, "Workbook entry")
    need(book[7] >= 4096, "a stream that belongs in a mini stream")
    stream_sectors = chain(book[6])
    need(len(stream_sectors) == (book[7] + 511) // 512, "stream chain length")
    need(used == set(range(sectors)), "sectors nobody uses")
    return b"".join(sector(s) for s in stream_sectors)[: book[7]]


def records(stream, at):
    """(position, id, data) of the records of a substream from at to its EOF."""
    out = []
    while True:
        need(at + 4 <= len(stream), "records past the stream")
        rid, length = struct.unpack_from("<HH", stream, at)
        need(length <= MAX_DATA, "record %04x of %d bytes" % (rid, length))
        out.append((at, rid, stream[at + 4: at + 4 + length]))
        at += 4 + length
        if rid == 0x000A:
            return out, at


def unicode_string(b, at, length_bytes):
    count = b[at] if length_bytes == 1 else u16(b, at)
    flags = b[at + length_bytes]
    at += length_bytes + 1
    size = count * (2 if flags & 1 else 1)
    raw = b[at: at + size]
    need(len(raw) == size, "string past its record")
    return raw.decode("utf-16-le" if flags & 1 else "latin-1"), at + size


def string_table(sst):
    """The strings of an SST record and its CONTINUE records [(position, data)], each string's
    (position, offset in its record), checking that the split follows the rules."""
    (first_at, first), continues = sst[0], sst[1:]
    parts = [(first_at, first, 8)] + [(p, d, 0) for p, d in continues]
    total, unique = u32(first, 0), u32(first, 4)
    strings, places = [], []
    part, at = 0, 8
    while len(strings) < unique:
        if at == len(parts[part][1]):
            part += 1
            need(part < len(parts), "fewer strings than the SST says")
            at = 0
        pos, data, _ = parts[part]
        need(at + 3 <= len(data), "a string's header split")
        count, flags = u16(data, at), data[at + 2]
        need(flags & ~1 == 0, "rich or phonetic strings")
        places.append((pos + 4 + at, 4 + at))
        at += 3
        units, first_char = [], True
        while len(units) < count:
            if at == len(data):
                need(not first_char, "a string's header without its first character")
                part += 1
                need(part < len(parts), "a string past the string table")
                pos, data, _ = parts[part]
                need(len(data) > 1, "an empty CONTINUE")
                flags = data[0]
                need(flags & ~1 == 0, "a continued string's flags")
                at = 1
            size = 2 if flags & 1 else 1
            n = min(count - len(units), (len(data) - at) // size)
            need(n > 0 or at == len(data), "a character split between records")
            chunk = data[at: at + n * size]
            units += list(struct.unpack("<%dH" % n, chunk)) if size == 2 else list(chunk)
            at += n * size
            first_char = False
            if len(units) < count and at == len(data):
                need(not (0xD800 <= units[-1] < 0xDC00), "a surrogate pair split between records")
        need(at <= len(data), "string past its record")
        strings.append(struct.pack("<%dH" % len(units), *units).decode("utf-16-le"))
    need(part == len(parts) - 1 and at == len(parts[part][1]), "bytes after the last string")
    return total, strings, places


def cells(path):
    """The first sheet's texts and numbers by (row, column), after checking the workbook's
    structure."""
    return sheets(path)[0][1]


def sheets(path):
    """Each sheet's name and its texts and numbers by (row, column), in the workbook's order,
    after checking the workbook's structure."""
    with open(path, "rb") as f:
        stream = workbook_stream(f.read())
    globs, end = records(stream, 0)
    ids = [rid for _, rid, _ in globs]
    bof = globs[0][2]
    need(globs[0][1] == 0x0809 and u16(bof, 0) == 0x0600 and u16(bof, 2) == 5, "globals BOF")

    # The records Excel requires in the globals, in their order (FONT, FORMAT, XF, STYLE
    # repeated), and nothing else.
    expected = [0x0809, 0x00E1, 0x00C1, 0x00E2, 0x005C, 0x0042, 0x0161, 0x013D, 0x009C, 0x0019,
                0x0012, 0x0013, 0x01AF, 0x01BC, 0x003D, 0x0040, 0x008D, 0x0022, 0x000E, 0x01B7,
                0x00DA]
    need(ids[: len(expected)] == expected, "globals begin %s" % [hex(i) for i in ids[:21]])
    rest = ids[len(expected):]
    groups = []
    for rid in rest:
        if groups and groups[-1][0] == rid:
            groups[-1][1] += 1
        else:
            groups.append([rid, 1])
    shape = [g[0] for g in groups]
    need(shape[:5] == [0x0031, 0x041E, 0x00E0, 0x0293, 0x0160], "formatting records %s" % [hex(s) for s in shape])
    fonts, formats, xfs = groups[0][1], groups[1][1], groups[2][1]
    need(fonts >= 1 and formats >= 8 and xfs >= 16, "fewer fonts, formats or cell formats than required")
    tail = [r for r in shape[5:] if r != 0x003C]
    need(tail == [0x0085, 0x008C, 0x00FC, 0x00FF, 0x000A], "globals end %s" % [hex(s) for s in shape[5:]])
    need(u16(globs[1][2], 0) == 1200 and u16(globs[5][2], 0) == 1200, "code page")
    need(len(globs[4][2]) == 112, "WRITEACCESS size")

    by_id = {}
    for at, rid, data in globs:
        by_id.setdefault(rid, []).append((at, data))
    format_ids = {u16(d, 0) for _, d in by_id[0x041E]}
    for _, d in by_id[0x0031]:
        unicode_string(d, 14, 1)
    for _, d in by_id[0x00E0]:
        font, fmt = u16(d, 0), u16(d, 2)
        need(font != 4 and (font < fonts or 5 <= font <= fonts), "XF font %d" % font)
        need(fmt < 164 or fmt in format_ids, "XF number format %d" % fmt)

    # The string table, split by the rules, and its EXTSST index.
    sst_at = ids.index(0x00FC)
    parts = [(globs[sst_at][0], globs[sst_at][2])]
    for at, rid, data in globs[sst_at + 1:]:
        if rid != 0x003C:
            break
        parts.append((at, data))
    total, strings, places = string_table(parts)
    extsst = by_id[0x00FF][0][1]
    bucket = u16(extsst, 0)
    buckets = (len(extsst) - 2) // 8
    # At most 128 buckets, each larger as needed up to 32768 strings (the largest power of two
    # the 16-bit field holds); more buckets of that size only beyond 4,194,304 strings.
    need(bucket >= 8 and buckets == -(-len(strings) // bucket) and
         (buckets <= 128 or bucket == 32768), "EXTSST size")
    for k in range(buckets):
        ib, offset, zero = struct.unpack_from("<IHH", extsst, 2 + 8 * k)
        need((ib, offset) == places[k * bucket] and zero == 0, "EXTSST bucket %d" % k)

    # The sheets, one after another from the end of the globals, as their BOUNDSHEETs say.
    named = []
    references = 0
    at = end
    for k, (_, bound) in enumerate(by_id[0x0085]):
        sheet_at = u32(bound, 0)
        need(sheet_at == at, "BOUNDSHEET %d position %d, sheet at %d" % (k + 1, sheet_at, at))
        name, _ = unicode_string(bound, 6, 1)
        texts, counted, at = sheet_cells(stream, sheet_at, strings, xfs, k == 0)
        references += counted
        named.append((name, texts))
    need(stream[at:].strip(b"\0") == b"", "bytes after the sheets")
    need(references == total, "SST counts %d references, the sheets %d" % (total, references))
    return named


def sheet_cells(stream, sheet_at, strings, xfs, first):
    """A sheet's texts and numbers by (row, column), how many strings its cells name, and where
    its substream ends, after checking its structure."""
    sheet, after = records(stream, sheet_at)
    bof = sheet[0][2]
    need(sheet[0][1] == 0x0809 and u16(bof, 2) == 0x10, "sheet BOF")
    sids = [rid for _, rid, _ in sheet]
    need(sids[1] == 0x020B, "INDEX after the sheet's BOF")
    need(sids[-2:] == [0x023E, 0x000A], "sheet end")
    need(bool(u16(sheet[-2][2], 0) & 0x0600) == first, "WINDOW2: the first sheet selected, no other")
    index = sheet[1][2]
    def_col_width = [at for at, rid, _ in sheet if rid == 0x0055]
    need(len(def_col_width) == 1 and u32(index, 12) == def_col_width[0], "INDEX: DEFCOLWIDTH")
    dims = [d for _, rid, d in sheet if rid == 0x0200]
    need(len(dims) == 1, "DIMENSIONS")
    first_row, end_row, first_col, end_col = struct.unpack_from("<IIHH", dims[0], 0)
    last_colinfo = -1
    for _, rid, d in sheet:
        if rid == 0x007D:
            a, b, _, xf = struct.unpack_from("<4H", d, 0)
            need(last_colinfo < a <= b <= 255 and xf < xfs, "COLINFO %d-%d, format %d of %d" % (a, b, xf, xfs))
            last_colinfo = b

    # The cell table: blocks of up to 32 ROW records, their cells, and a DBCELL.
    start = sids.index(0x0200) + 1
    stop = sids.index(0x023E)
    table = sheet[start:stop]
    texts, references, dbcells, rows_seen, extent = {}, 0, [], [], []
    i = 0
    while i < len(table):
        block = []
        while i < len(table) and table[i][1] == 0x0208:
            block.append(table[i])
            i += 1
        need(0 < len(block) <= 32, "a block of %d rows" % len(block))
        rows = {}
        for at, _, d in block:
            r, c0, c1, height, _, _, flags, xf = struct.unpack_from("<8H", d, 0)
            need(not rows_seen or r > rows_seen[-1], "rows out of order")
            need(flags & 0x0100 and 2 <= height <= 8192 and c0 <= c1 <= 256, "ROW %d" % r)
            rows_seen.append(r)
            rows[r] = [c0, c1, None, -1]  # columns, first cell position, last column
        first_cells = []
        while i < len(table) and table[i][1] != 0x00D7:
            at, rid, d = table[i]
            r, c = u16(d, 0), u16(d, 2)
            need(r in rows, "a cell of row %d outside its block" % r)
            info = rows[r]
            need(c > info[3], "cells out of order in row %d" % r)
            need(not first_cells or r >= first_cells[-1][0], "cells of rows out of order")
            if info[2] is None:
                info[2] = at
                first_cells.append((r, at))
            if rid == 0x00FD:
                isst = u32(d, 6)
                need(isst < len(strings), "LABELSST index")
                texts[(r, c)] = strings[isst]
                references += 1
                info[3] = c
            elif rid == 0x0203:
                need(len(d) == 14, "NUMBER size")
                texts[(r, c)] = struct.unpack_from("<d", d, 6)[0]
                info[3] = c
            elif rid == 0x00BE:
                last = u16(d, len(d) - 2)
                need(last - c + 1 == (len(d) - 6) // 2 and last > c, "MULBLANK")
                info[3] = last
            else:
                need(rid == 0x0201, "cell record %04x" % rid)
                info[3] = c
            need(info[0] <= c and info[3] < info[1], "a cell of row %d outside its columns" % r)
            extent.append((r, c, info[3]))
            i += 1
        need(i < len(table), "a block without its DBCELL")
        at, _, d = table[i]
        i += 1
        dbcells.append(at)
        need(u32(d, 0) == at - block[0][0], "DBCELL: the way to the first ROW")
        offsets = [u16(d, 4 + 2 * k) for k in range(len(block))]
        need(len(d) == 4 + 2 * len(block), "DBCELL size")
        ref = block[0][0] + 20
        for k, (_, _, rd) in enumerate(block):
            r = u16(rd, 0)
            if rows[r][2] is not None:
                need(ref + offsets[k] == rows[r][2], "DBCELL: the way to row %d's cells" % r)
                ref = rows[r][2]
            else:
                ref += offsets[k]
    if extent:
        actual = (min(e[0] for e in extent), max(e[0] for e in extent) + 1,
                  min(e[1] for e in extent), max(e[2] for e in extent) + 1)
    else:
        actual = (0, 0, 0, 0)
    need((first_row, end_row, first_col, end_col) == actual, "DIMENSIONS %s, cells %s" %
         ((first_row, end_row, first_col, end_col), actual))
    need(dbcells == [u32(index, 16 + 4 * k) for k in range((len(index) - 16) // 4)], "INDEX: DBCELLs")
    need((u32(index, 4), u32(index, 8)) == ((rows_seen[0], rows_seen[-1] + 1) if rows_seen else (0, 0)),
         "INDEX rows")
    return texts, references, after


def main():
    status = 0
    for path in sys.argv[1:]:
        try:
            cells(path)
        except Problem as p:
            print("%s: %s" % (path, p))
            status = 1
    sys.exit(status)


if __name__ == "__main__":
    main()
