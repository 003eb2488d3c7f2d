#!/usr/bin/env python3
"""Checks the includes of the sources: each names its file from the source root, and no floor
includes one above it (platform below core, core below the window and the tools)."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
os.chdir(root)
# The sources: every C and C++ file of the project's folders (build folders lie beside them).
files = sorted(
    os.path.join(folder, name)
    for top in ('app', 'bench', 'core', 'platform', 'tests', 'tools')
    for folder, _, names in os.walk(top)
    for name in names
    if name.endswith(('.cpp', '.h', '.c'))
)
# Headers the build makes: Qt's forms and meta-objects, the version.
generated = re.compile(r'^(ui_\w+\.h|moc_\w+\.cpp|\w+/moc_\w+\.cpp|generated/NendaroVersion\.h)$')
# What each floor may include, by the first folders of the included path.
may_include = {
    'platform': ('platform/',),
    'core': ('platform/', 'core/'),
    'tools': ('platform/', 'core/'),
    'app': ('platform/', 'core/', 'app/'),
}
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
faults = []
for f in files:
    floor = f.split('/')[0]
    with open(f, encoding='utf-8') as source:
        text = source.read()
    for m in include.finditer(text):
        name = m.group(1)
        line = text.count('\n', 0, m.start()) + 1
        if generated.match(name):
            continue
        if not os.path.isfile(name):
            faults.append(f'{f}:{line}: "{name}" does not name a file from the source root')
        elif floor in may_include and not name.startswith(may_include[floor]):
            faults.append(f'{f}:{line}: {floor}/ includes "{name}", from a floor above it')
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
