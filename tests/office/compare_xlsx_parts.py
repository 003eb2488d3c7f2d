#!/usr/bin/python3
"""Compares the XML parts of two .xlsx workbooks of the same table, ours and libxlsxwriter's:
the same parts, and in each the same elements in the same order with the same attributes and
texts (whitespace between elements aside).

    compare_xlsx_parts.py OURS.xlsx LIBXLSXWRITER.xlsx

Where they are meant to differ, they are compared without it: libxlsxwriter's theme (a part,
its relationship and its content type), the relationships' ids, and the times in the core
properties. Prints what differs and exits 1, or exits 0.
"""
import sys
import xml.etree.ElementTree as ET
import zipfile

THEME = "xl/theme/theme1.xml"
problems = []


def parts(path):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            problems.append("%s: a damaged member" % path)
        return {name: z.read(name) for name in z.namelist()}


def normalized(name, data):
    root = ET.fromstring(data)
    for parent in root.iter():
        for child in list(parent):
            if name == "[Content_Types].xml" and child.get("PartName") == "/" + THEME:
                parent.remove(child)
            elif name.endswith(".rels") and child.get("Target") == "theme/theme1.xml":
                parent.remove(child)
    if name.endswith(".rels"):
        for child in root:
            child.attrib.pop("Id", None)
        root[:] = sorted(root, key=lambda e: (e.get("Type"), e.get("Target")))
    if name == "docProps/core.xml":
        for e in root.iter():
            if e.tag.endswith("}created") or e.tag.endswith("}modified"):
                e.text = "(time)"
    return root


def first_difference(a, b, where):
    if a.tag != b.tag:
        return "%s: <%s>, expected <%s>" % (where, a.tag, b.tag)
    here = where + "/" + a.tag.split("}")[-1]
    if list(a.attrib.items()) != list(b.attrib.items()):
        return "%s: attributes %s, expected %s" % (here, a.attrib, b.attrib)
    ta, tb = a.text or "", b.text or ""
    # A cell's text and value count to the last space; elsewhere what is between elements
    # is layout.
    if (ta != tb) if a.tag.split("}")[-1] in ("t", "v") else (ta.strip() != tb.strip()):
        return "%s: text %r, expected %r" % (here, a.text, b.text)
    if len(a) != len(b):
        return "%s: %d elements, expected %d: %s" % (
            here, len(a), len(b), [e.tag.split("}")[-1] for e in a][:12])
    for i, (x, y) in enumerate(zip(a, b)):
        d = first_difference(x, y, "%s[%d]" % (here, i))
        if d:
            return d
    return None


ours, theirs = parts(sys.argv[1]), parts(sys.argv[2])
theirs.pop(THEME, None)
if sorted(ours) != sorted(theirs):
    problems.append("parts %s, expected %s" % (sorted(ours), sorted(theirs)))
for name in sorted(set(ours) & set(theirs)):
    d = first_difference(normalized(name, ours[name]), normalized(name, theirs[name]), name)
    if d:
        problems.append(d)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
